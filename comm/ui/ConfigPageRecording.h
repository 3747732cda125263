#pragma once
#include "comm/ui/ConfigPage.h"

#include <array>
#include <cstdint>

class QButtonGroup;
class QCheckBox;
class QComboBox;
class QDateEdit;
class QGroupBox;
class QLabel;
class QListWidget;
class QPushButton;
class QRadioButton;
class QTimeEdit;

struct StoragePeriodRow { int id; const char16_t *text; int whole; int fraction; };
struct DurationRow { int id; const char16_t *text; int seconds; int scale; int flag; };
struct DurationStringRow { unsigned stringId; int seconds; };

inline constexpr int kStoragePeriodRows = 21;
inline constexpr int kDurationRows = 16;
extern const std::array<StoragePeriodRow, kStoragePeriodRows + 1> StoragePeriodTable;
extern const std::array<DurationRow, kDurationRows + 1> DurationTable;
extern const std::array<DurationStringRow, kDurationRows + 1> DurationStringTable;

// The custom list item of a number of seconds: 90 gives "01:30 (min:s)".
QString CustomPeriodText(std::int64_t seconds);

// Storage period, recording window, start and recording modes, recorded channels and ranges.
class CConfigPageRecording : public CConfigPage
{
    Q_OBJECT
public:
    enum : int {
        IDD = 137, IDC_PERIOD_LABEL = 1207, IDC_PERIOD = 1116, IDC_DURATION = 1049,
        IDC_START_DATE = 1111, IDC_START_TIME = 1113, IDC_END_DATE = 1112, IDC_END_TIME = 1114,
        IDC_SCHEDULE = 1078, IDC_START_NOW = 1156, IDC_RESTORE = 1199, IDC_CANCEL_REC = 1087,
        IDC_START_MODE_GROUP = 1243, IDC_START_NORMAL = 1162, IDC_START_SYNC = 1200,
        IDC_MODE_GROUP = 1121, IDC_MODE_STARTSTOP = 1158, IDC_MODE_FIFO = 1159, IDC_MODE_XRM = 1160,
        IDC_MODE_ALARM = 1161, IDC_LIST = 1126, IDC_ENABLED = 1118, IDC_RANGE_GROUP = 1201,
        IDC_RANGE0 = 1164, IDC_MEM_TOTAL = 1153, IDC_MEM_FREE = 1154, IDC_MEM_NEEDED = 1155,
    };
    static constexpr int kAlarmFirmware = 0x010B;

    explicit CConfigPageRecording(QWidget *parent = nullptr);

    void OnInitDialog() override;
    void UpdateFromConfig() override;
    void CommitToConfig(int) override;
    void FillStoragePeriodList();
    void AddCustomPeriodItem(std::int64_t seconds, QComboBox *list);
    void FillDurationListCustom(std::int64_t seconds);
    void ShowMemoryFigures();
    void SetupRangeButtons();
    void EnableStartTimeControls();
    void OnRangeButton(int k);
    // Asks whether the linearisation scales go back to 0..100, when they matter; gives the
    // Channel scales page's keep-display-texts flag.
    int ConfirmScalesReset(bool &resetScales);
    bool ReadControls();
    void ShowValues();

    // Handlers, callable by tests as the controls call them.
    void OnPeriodSelChange();
    void OnDurationSelChange();
    void OnStartChanged();
    void OnEndChanged();
    void OnScheduleClick();
    void OnStartNowClick();
    void OnRestore();
    void OnModeClick();
    void OnChannelSelChange();
    void OnEnabledClick();

    // The pickers' start and end (date of the date picker, time of day of the time picker).
    std::int64_t PickerStart() const;
    std::int64_t PickerEnd() const;
    void SetStartPickers(std::int64_t t);
    void SetEndPickers(std::int64_t t);

    int m_selected = 0;
    std::array<int, 6> m_rangeFlags{};
    std::array<QString, 6> m_rangeLabels;
    int m_rateWhole = 0, m_rateFract = 0;
    int m_bCustomDuration = 0;
    std::int64_t m_customDuration = 0;
    int m_recMode = 0, m_startMode = 0, m_range = -1, m_enabled = 0;
    int m_bStartNow = 0, m_bSchedule = 0;
    // The memory figures last shown: total, free, needed.
    int m_memTotal = 0, m_memFree = 0, m_memNeeded = 0;

private:
    QComboBox *m_period, *m_duration;
    QDateEdit *m_startDate, *m_endDate;
    QTimeEdit *m_startTime, *m_endTime;
    QCheckBox *m_schedule, *m_startNow, *m_enabledCheck;
    QPushButton *m_restore, *m_cancelRec;
    QButtonGroup *m_startGroup, *m_modeGroup, *m_rangeGroup;
    QListWidget *m_list;
    QGroupBox *m_rangeBox;
    QLabel *m_periodLabel, *m_total, *m_free, *m_needed;
    int m_customWhole = 0, m_customFract = 0;
    bool m_showing = false;
};
