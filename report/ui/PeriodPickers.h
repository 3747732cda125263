#pragma once
// The four pickers of a report period (start and end, each a date and a time of day) as the
// report dialogs show it, in whole seconds of local time.

#include "util/CTime.h"

#include <QDateTime>

class QDateEdit;
class QTimeEdit;

QDateTime PickerDateTime(CTime t);
void ShowPeriodInPickers(QDateEdit *startDate, QTimeEdit *startTime, QDateEdit *endDate, QTimeEdit *endTime,
                         CTime start, CTime end);
