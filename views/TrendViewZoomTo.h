#pragma once
// The zoom-to dialog of the trend view: a start and an end, each as a date and a time of day,
// held inside the session and at least one second apart.

#include <QDialog>

#include "util/CTime.h"

class QDateEdit;
class QPushButton;
class QTimeEdit;

class CZoomTo : public QDialog
{
    Q_OBJECT
public:
    enum : int {
        IDD = 326,
        IDC_START_DATE = 2303,
        IDC_START_TIME = 2304,
        IDC_END_DATE = 2305,
        IDC_END_TIME = 2306,
        IDC_TOTAL = 2307,
    };

    explicit CZoomTo(QWidget *parent = nullptr);

    // Filled by the caller before the dialog is shown; m_tStart and m_tEnd are read after it.
    CTime m_tFirst;
    CTime m_tLast;
    CTime m_tStart;
    CTime m_tEnd;

    virtual CTime GetEndTime() const { return m_tEnd; }
    virtual CTimeSpan GetDuration() const { return CTimeSpan(m_tEnd.GetTime() - m_tStart.GetTime()); }

    // Puts the members into the pickers (false) or reads the pickers back (true).
    void DoDataExchange(bool saveAndValidate);
    // The pickers' ranges and values from the members; runs when the dialog is shown.
    void OnInitDialog();

    // A picker of the start (or end) changed: its date and time become the start (end), then
    // the range is pulled back inside the session.
    void OnStartChanged();
    void OnEndChanged();
    // "Duración total": the whole session.
    void OnTotalDuration();
    void ClampStart();
    void ClampEnd();

    QDateEdit *StartDate() const { return m_startDate; }
    QTimeEdit *StartTime() const { return m_startTime; }
    QDateEdit *EndDate() const { return m_endDate; }
    QTimeEdit *EndTime() const { return m_endTime; }
    QPushButton *TotalButton() const { return m_total; }

protected:
    void showEvent(QShowEvent *event) override;

private:
    // Both pickers of an end show the same time: the date of one with the time of the other.
    static CTime PickerTime(const QDateEdit *date, const QTimeEdit *time);

    QTimeEdit *m_startTime;
    QDateEdit *m_startDate;
    QTimeEdit *m_endTime;
    QDateEdit *m_endDate;
    QPushButton *m_total;
    bool m_bInitialised = false;
    bool m_bWriting = false;
};
