#pragma once
// The exception levels page of the session parameters sheet: per channel whether it has an
// exception limit, its kind (above, below, inside, outside) and the limit values.

#include "data/RecSession.h"

#include <QStringList>
#include <QWidget>

#include <vector>

class QButtonGroup;
class QCheckBox;
class QLabel;
class QLineEdit;
class QRadioButton;
class QTreeWidget;

class CPropPageExceptionLevels : public QWidget
{
    Q_OBJECT
public:
    enum : int {
        IDD = 347, IDC_LIST = 1041, IDC_ABOVE = 1023, IDC_INCLUSIVE = 1071, IDC_UPPER = 1083, IDC_LOWER = 1084,
        HelpContext = 131419
    };

    explicit CPropPageExceptionLevels(QWidget *parent = nullptr);

    // Filled by the caller before the page is shown, read back after OK.
    std::vector<ExceptionLimitType> m_limits;
    QStringList m_units;

    void OnInitDialog();
    // A click on a row; onCheckBox: the click hit the row's check box.
    void OnRowClicked(int row, bool onCheckBox);
    void OnRadio(int kind);
    void OnInclusive();
    void OnEditChange();
    void OnOK();

    bool IsModified() const { return m_modified; }
    int CurrentRow() const { return m_currentRow; }

    // The description column of a row.
    static QString LimitDescription(const ExceptionLimitType &limit);
    // A limit as the edits show it: the fewest decimals (at least one) that give the value back.
    static QString LimitText(double value);
    // The leading number of a text, 0 when there is none (as wcstod reads it); a comma counts
    // as the decimal point.
    static double ParseLimit(const QString &text);

    QTreeWidget *List() const { return m_list; }
    QRadioButton *Radio(int kind) const { return m_radios[kind]; }
    QCheckBox *InclusiveCheck() const { return m_inclusiveCheck; }
    QLineEdit *UpperEdit() const { return m_upperEdit; }
    QLineEdit *LowerEdit() const { return m_lowerEdit; }
    QLabel *UpperUnit() const { return m_upperUnit; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    void ReadControls();
    void UpdateControls();
    void ApplyEnableRule();
    void DisableAll();
    void LoadRow(int row);
    void Commit(int row);
    void RefreshRow(int row);
    void ShowUnits(int row);

    QTreeWidget *m_list;
    QRadioButton *m_radios[4];
    QButtonGroup *m_group;
    QCheckBox *m_inclusiveCheck;
    QLineEdit *m_upperEdit;
    QLineEdit *m_lowerEdit;
    QLabel *m_upperLabel;
    QLabel *m_lowerLabel;
    QLabel *m_upperUnit;
    QLabel *m_lowerUnit;

    int m_currentRow = -1;
    int m_boundRow = -1;
    int m_radio = -1;
    bool m_inclusive = false;
    QString m_upperText;
    QString m_lowerText;
    bool m_modified = false;
    bool m_initialised = false;
};
