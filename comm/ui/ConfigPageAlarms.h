#pragma once
#include "comm/ui/ConfigPage.h"

#include <QStringList>
#include <vector>

class QButtonGroup;
class QCheckBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QRadioButton;

// The alarm of every channel: type, limits in the display unit, inclusive limits.
class CConfigPageAlarms : public CConfigPage
{
    Q_OBJECT
public:
    enum : int {
        IDD = 139, IDC_LIST = 1195, IDC_TYPE0 = 1023, IDC_TYPE1 = 1024, IDC_TYPE2 = 1025,
        IDC_TYPE3 = 1026, IDC_TYPE4 = 1027, IDC_INCLUSIVE = 1198, IDC_UPPER_LABEL = 1096,
        IDC_UPPER = 1196, IDC_UPPER_UNIT = 1133, IDC_LOWER_LABEL = 1097, IDC_LOWER = 1082,
        IDC_LOWER_UNIT = 1197,
    };
    explicit CConfigPageAlarms(QWidget *parent = nullptr);

    void OnInitDialog() override;
    void UpdateFromConfig() override;
    void CommitToConfig(int) override;
    void OnSetActive() override;
    void UpdateAlarmControls();
    void OnChannelSelChange();
    void OnAlarmTypeClick();
    void ReadControls();
    void ShowValues();
    // An input's range changed: the alarm edits become what InputRangeChange::Alarms leaves,
    // the limits being typed stay. Nothing while the page was never shown.
    void OnInputRangeChanged();

    // Set when an input range changes; the next refresh uses it up.
    int m_bAlarmsReset = 0;
    QStringList m_upperTexts, m_lowerTexts;
    std::vector<int> m_types, m_inclusive;
    int m_selected = 0;
    int m_type = 0;
    int m_incl = 0;
    QString m_upper, m_lower, m_upperUnit, m_lowerUnit;

private:
    void OnLimitEdited(QLineEdit *edit, QString &shown);
    void ShowUnits(int channel);
    QListWidget *m_list;
    QButtonGroup *m_typeGroup;
    QRadioButton *m_radios[5];
    QCheckBox *m_inclCheck;
    QLineEdit *m_upperEdit, *m_lowerEdit;
    QLabel *m_upperLabel, *m_lowerLabel, *m_upperUnitLabel, *m_lowerUnitLabel;
    bool m_showing = false;
};
