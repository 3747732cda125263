/*
 * Lets the user choose a start and an end within a session through date and time pickers. The four
 * time members are the real state: the pickers are filled from them on the first show, and a
 * change in a picker is read back, clamped and written out again. The end just edited takes
 * priority, and the other one moves if the two meet or cross. Writes to the pickers are shielded
 * from the change handlers, which would otherwise run on half-updated values.
 */
#include "views/TrendViewZoomTo.h"

#include "util/DateTimeText.h"
#include "util/LocalZone.h"
#include "util/NumberLocale.h"
#include "util/ui/HelpLayer.h"

#include <QDateEdit>
#include <QDateTime>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QPushButton>
#include <QSignalBlocker>
#include <QTimeEdit>
#include <QVBoxLayout>

namespace {

QDateTime Local(CTime t)
{
    return LocalZone::ToDateTime(t.GetTime());
}

QGroupBox *EndBox(const QString &title, QDateEdit *date, QTimeEdit *time, QWidget *parent)
{
    auto *box = new QGroupBox(title, parent);
    auto *row = new QHBoxLayout(box);
    // Adding the pickers to this layout makes the box their parent, in place of the dialog.
    row->addWidget(date, 1);
    row->addWidget(time, 1);
    return box;
}

} // namespace

CZoomTo::CZoomTo(QWidget *parent)
    : QDialog(parent), m_startTime(new QTimeEdit(this)), m_startDate(new QDateEdit(this)), m_endTime(new QTimeEdit(this)),
      m_endDate(new QDateEdit(this)), m_total(new QPushButton(QStringLiteral("Duración total"), this))
{
    InstallHelpKey(this, 0x20000 + IDD);
    setObjectName(QStringLiteral("dialog%1").arg(int(IDD)));
    setWindowTitle(QStringLiteral("Selección de los datos para mostrar"));
    const QLocale locale = QLocale();
    const struct { QWidget *w; int id; } ids[] = {
        {m_startDate, IDC_START_DATE}, {m_startTime, IDC_START_TIME}, {m_endDate, IDC_END_DATE},
        {m_endTime, IDC_END_TIME},     {m_total, IDC_TOTAL},
    };
    for (const auto &i : ids)
        i.w->setObjectName(QString::number(i.id));
    for (QDateEdit *d : {m_startDate, m_endDate}) {
        d->setDisplayFormat(ShortDateFormat(locale));
        d->setAlignment(Qt::AlignRight);
        d->setCalendarPopup(true);
    }
    for (QTimeEdit *t : {m_startTime, m_endTime}) {
        t->setDisplayFormat(TimeOfDayFormat(locale));
        t->setAlignment(Qt::AlignRight);
    }

    auto *top = new QVBoxLayout(this);
    top->addWidget(EndBox(QStringLiteral("Fecha de inicio"), m_startDate, m_startTime, this));
    top->addWidget(EndBox(QStringLiteral("Fecha de fin"), m_endDate, m_endTime, this));
    auto *buttons = new QDialogButtonBox(this);
    QPushButton *ok = buttons->addButton(QStringLiteral("Aceptar"), QDialogButtonBox::AcceptRole);
    QPushButton *cancel = buttons->addButton(QStringLiteral("Cancelar"), QDialogButtonBox::RejectRole);
    ok->setObjectName(QStringLiteral("IDOK"));
    cancel->setObjectName(QStringLiteral("IDCANCEL"));
    ok->setDefault(true);
    auto *row = new QHBoxLayout();
    row->addWidget(m_total);
    row->addStretch(1);
    row->addWidget(buttons);
    top->addLayout(row);
    // Wide enough for the whole caption beside the title bar's buttons.
    setMinimumWidth(fontMetrics().horizontalAdvance(windowTitle()) + 150);
    // Neither button reads the pickers, because the change handlers below keep m_tStart and m_tEnd
    // current. Cancelling does not restore them, so the caller must look at the dialog's result.
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(m_total, &QPushButton::clicked, this, &CZoomTo::OnTotalDuration);
    connect(m_startDate, &QDateEdit::dateChanged, this, [this] { OnStartChanged(); });
    connect(m_startTime, &QTimeEdit::timeChanged, this, [this] { OnStartChanged(); });
    connect(m_endDate, &QDateEdit::dateChanged, this, [this] { OnEndChanged(); });
    connect(m_endTime, &QTimeEdit::timeChanged, this, [this] { OnEndChanged(); });
}

// The set-up runs on the first show alone, so the caller must fill the time members before that; a
// later show does not load them again.
void CZoomTo::showEvent(QShowEvent *event)
{
    if (!m_bInitialised)
        OnInitDialog();
    QDialog::showEvent(event);
}

void CZoomTo::OnInitDialog()
{
    m_bInitialised = true;
    m_bWriting = true;
    // Setting the range can move a picker's date, and its signal would overwrite m_tStart or
    // m_tEnd before they have been shown.
    const QSignalBlocker b1(m_startDate);
    const QSignalBlocker b2(m_endDate);
    for (QDateEdit *d : {m_startDate, m_endDate})
        d->setDateRange(Local(m_tFirst).date(), Local(m_tLast).date());
    m_bWriting = false;
    // The values go in after the ranges, because a picker does not accept a date outside its
    // range.
    DoDataExchange(false);
}

void CZoomTo::DoDataExchange(bool saveAndValidate)
{
    if (saveAndValidate) {
        m_tStart = PickerTime(m_startDate, m_startTime);
        m_tEnd = PickerTime(m_endDate, m_endTime);
        return;
    }
    m_bWriting = true;
    // Without the blocking, setting the start date would call OnStartChanged while the time picker
    // still holds the old time, and that mix would replace m_tStart.
    const QSignalBlocker b1(m_startDate);
    const QSignalBlocker b2(m_startTime);
    const QSignalBlocker b3(m_endDate);
    const QSignalBlocker b4(m_endTime);
    const QDateTime start = Local(m_tStart);
    const QDateTime end = Local(m_tEnd);
    m_startDate->setDate(start.date());
    m_startTime->setTime(start.time());
    m_endDate->setDate(end.date());
    m_endTime->setTime(end.time());
    m_bWriting = false;
}

CTime CZoomTo::PickerTime(const QDateEdit *date, const QTimeEdit *time)
{
    // Works in whole seconds of local time.
    return CTime(QDateTime(date->date(), time->time(), Qt::LocalTime).toSecsSinceEpoch());
}

void CZoomTo::OnStartChanged()
{
    if (m_bWriting)
        return;
    m_tStart = PickerTime(m_startDate, m_startTime);
    ClampStart();
    // Writes both ends back, since clamping may have changed the edited one and moved the other.
    DoDataExchange(false);
}

void CZoomTo::OnEndChanged()
{
    if (m_bWriting)
        return;
    m_tEnd = PickerTime(m_endDate, m_endTime);
    ClampEnd();
    DoDataExchange(false);
}

void CZoomTo::OnTotalDuration()
{
    m_tStart = m_tFirst;
    m_tEnd = m_tLast;
    DoDataExchange(false);
}

// Keeps the edited start and pushes the end when needed. In a session from 1000 to 2000 with the
// end at 1500, a start of 900 becomes 1000, and a start of 1600 moves the end to 1601. A start of
// 2000 would need an end of 2001, so the pair becomes 1999 and 2000.
void CZoomTo::ClampStart()
{
    const std::int64_t first = m_tFirst.GetTime();
    const std::int64_t last = m_tLast.GetTime();
    if (m_tStart.GetTime() < first)
        m_tStart = CTime(first);
    if (m_tStart.GetTime() < m_tEnd.GetTime())
        return;
    m_tEnd = CTime(m_tStart.GetTime() + 1);
    if (m_tEnd.GetTime() <= last)
        return;
    m_tEnd = CTime(last);
    m_tStart = CTime(last - 1);
}

// The mirror of ClampStart, with the edited end kept. In the same session with the start at 1500,
// an end of 2300 becomes 2000 and an end of 1400 moves the start to 1399. An end of 1000 leaves no
// room before it, so the pair becomes 1000 and 1001.
void CZoomTo::ClampEnd()
{
    const std::int64_t first = m_tFirst.GetTime();
    const std::int64_t last = m_tLast.GetTime();
    if (m_tEnd.GetTime() > last)
        m_tEnd = CTime(last);
    if (m_tStart.GetTime() < m_tEnd.GetTime())
        return;
    m_tStart = CTime(m_tEnd.GetTime() - 1);
    if (m_tStart.GetTime() >= first)
        return;
    m_tStart = CTime(first);
    m_tEnd = CTime(first + 1);
}
