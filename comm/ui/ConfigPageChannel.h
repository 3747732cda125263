#pragma once
#include "comm/ui/ConfigPage.h"
#include "data/InputRangeChange.h"

#include <QStringList>

class QButtonGroup;
class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QRadioButton;

// How each input's raw readings become displayed values, and the temperature settings.
class CConfigPageChannel : public CConfigPage
{
    Q_OBJECT
public:
    enum : int {
        IDD = 138, IDC_LIST = 1126, IDC_COEF_LABEL = 1438, IDC_COEF = 1117,
        IDC_OFFSET_LABEL = 1412, IDC_OFFSET = 1406, IDC_OFFSET_RANGE = 1410, IDC_LIN_HEAD = 1430,
        IDC_LOW_LABEL = 1424, IDC_LOW_IN = 1414, IDC_LOW_UNIT = 1194, IDC_LOW_DISP = 1418,
        IDC_LOW_DISP_LABEL = 1434, IDC_HIGH_LABEL = 1432, IDC_HIGH_IN = 1415, IDC_HIGH_UNIT = 1196,
        IDC_HIGH_DISP = 1419, IDC_HIGH_DISP_LABEL = 1436, IDC_UNIT_LABEL = 1416, IDC_UNIT = 1408,
        IDC_UNIT_NOTE = 1437, IDC_TEMP_GROUP = 1390, IDC_TC_GROUP = 1395, IDC_FILTER_GROUP = 1391,
        IDC_CJC = 1400,
    };
    static constexpr int kTempIds[4] = {1385, 1386, 1387, 1401};
    static constexpr int kTcIds[8] = {1396, 1397, 1398, 1399, 1402, 1403, 1404, 1405};
    static constexpr int kFilterIds[4] = {1388, 1392, 1393, 1394};
    static constexpr double kOffsetLimit = 30.0;

    explicit CConfigPageChannel(QWidget *parent = nullptr);

    void OnInitDialog() override;
    void UpdateFromConfig() override;
    void CommitToConfig(int readControls) override;
    void OnSetActive() override;
    void UpdateOffsetRangeLabel();
    void LoadLinearisationTexts();
    void ReadControls();
    void ShowValues();
    void OnCoefDropDown();
    void OnCoefSelChange(int item);
    void OnOffsetKillFocus();
    void OnChannelSelChange();
    // The linearisation scales as edited, one per input, the controls read first; none while
    // the page was never shown.
    std::vector<InputRangeChange::Scale> EditedScales();
    // An input's range changed: units, offset range and scales are shown anew. keepDisplayTexts
    // keeps the displayed values the user chose not to reset.
    void OnInputRangeChanged(int keepDisplayTexts);
    // True when text may stand in a displayed-value edit.
    static bool IsDisplayValueText(const QString &text);

    int m_bCoefficient = 0, m_bLinearisation = 0, m_bOffset = 0;
    int m_tempUnit = 0, m_tcType = 0, m_filter = 0, m_cjc = 0;
    int m_selected = 0;
    QStringList m_coef, m_unit, m_offset, m_lowIn, m_highIn, m_lowDisp, m_highDisp, m_lowUnit, m_highUnit;
    int m_bKeepDisplayTexts = 0;
    QString m_coefText, m_unitText, m_offsetText, m_lowInText, m_highInText, m_lowDispText,
        m_highDispText, m_lowUnitText, m_highUnitText, m_offsetRange;

private:
    void StoreSelected();
    void LoadSelected();
    void ResetCoefCombo();
    void OnDisplayEdited(QLineEdit *edit);
    void OnTemperatureClick(bool unitClick);
    QListWidget *m_list;
    QComboBox *m_coefCombo;
    QLineEdit *m_offsetEdit, *m_lowInEdit, *m_highInEdit, *m_lowDispEdit, *m_highDispEdit, *m_unitEdit;
    QLabel *m_offsetRangeLabel, *m_lowUnitLabel, *m_highUnitLabel;
    QButtonGroup *m_tempGroup, *m_tcGroup, *m_filterGroup;
    QGroupBox *m_tempBox, *m_tcBox, *m_filterBox;
    QCheckBox *m_cjcCheck;
    bool m_showing = false;
};
