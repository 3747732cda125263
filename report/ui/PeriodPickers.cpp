/*
 * Splits the start and end of a period into date and time of day, by way of a QDateTime in local
 * time, and fills the four pickers.
 */
#include "report/ui/PeriodPickers.h"

#include <QDateEdit>
#include <QTimeEdit>

QDateTime PickerDateTime(CTime t)
{
    return QDateTime::fromSecsSinceEpoch(t.GetTime());
}

void ShowPeriodInPickers(QDateEdit *startDate, QTimeEdit *startTime, QDateEdit *endDate, QTimeEdit *endTime,
                         CTime start, CTime end)
{
    const QDateTime from = PickerDateTime(start), to = PickerDateTime(end);
    startDate->setDate(from.date());
    startTime->setTime(from.time());
    endDate->setDate(to.date());
    endTime->setTime(to.time());
}
