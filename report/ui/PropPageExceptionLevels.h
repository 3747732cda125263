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
    // Commits the controls, then checks every switched-on row: a limit its kind uses that is
    // not a number, or a lower limit above the upper one where the kind uses both, is named
    // in a message, its row is shown and its edit takes the focus; false then.
    bool OnOK();

    bool IsModified() const { return m_modified; }
    int CurrentRow() const { return m_currentRow; }

    // The description column of a row.
    static QString LimitDescription(const ExceptionLimitType &limit);
    // A limit as the edits show it: the fewest decimals (at least one) that give the value back.
    static QString LimitText(double value);
    // A limit typed in an edit: the whole text (spaces around it aside) is one number, with a
    // point or a comma as the decimal point. False, and value untouched, for anything else.
    static bool ParseLimit(const QString &text, double &value);

    QTreeWidget *List() const { return m_list; }
    QRadioButton *Radio(int kind) const { return m_radios[kind]; }
    QCheckBox *InclusiveCheck() const { return m_inclusiveCheck; }
    QLineEdit *UpperEdit() const { return m_upperEdit; }
    QLineEdit *LowerEdit() const { return m_lowerEdit; }
    QLabel *UpperUnit() const { return m_upperUnit; }

signals:
    // OK refused a limit: the sheet brings this page forward before the message.
    void limitRefused();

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
    void ShowRow(int row);
    QString &Refused(int row, bool upper);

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
    // Per row, the upper and lower texts that were no number: the row keeps its values and
    // shows these texts again until they are mended, and OK names them.
    std::vector<std::pair<QString, QString>> m_refused;
    bool m_modified = false;
    bool m_initialised = false;
};
