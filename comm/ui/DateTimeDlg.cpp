#include "comm/ui/DateTimeDlg.h"

#include "data/InstConfig.h"
#include "util/DateTimeText.h"
#include "util/MessageBox.h"
#include "util/NumberLocale.h"
#include "util/ResString.h"
#include "util/ui/HelpLayer.h"

#include <QDateEdit>
#include <QDateTime>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QTimeEdit>
#include <QVBoxLayout>

namespace {

// A picker that takes a typed date or time field by field, as a Windows date picker does: a
// click on a field selects it, so that what is typed replaces it (a click alone only places
// the cursor, and digits typed into a full field are refused), and the separator typed after a
// field that was just filled does not skip the next field, which the filled one moved on to.
template <class Picker>
class CTypedPicker : public Picker
{
public:
    explicit CTypedPicker(QWidget *parent) : Picker(parent)
    {
        if (QLineEdit *line = this->template findChild<QLineEdit *>())
            line->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject *watched, QEvent *e) override
    {
        if (e->type() == QEvent::MouseButtonRelease && static_cast<QMouseEvent *>(e)->button() == Qt::LeftButton) {
            // A drag that selected text keeps its selection.
            if (!static_cast<QLineEdit *>(watched)->hasSelectedText())
                this->setSelectedSection(this->currentSection());
            m_movedOn = false;
        }
        return Picker::eventFilter(watched, e);
    }
    void keyPressEvent(QKeyEvent *e) override
    {
        // The Shift that a separator is typed with changes nothing.
        if (IsModifierKey(e->key())) {
            Picker::keyPressEvent(e);
            return;
        }
        const QString typed = e->text();
        const bool separator = typed.size() == 1 && !typed[0].isLetterOrNumber()
                               && this->displayFormat().contains(typed[0]);
        if (separator && m_movedOn) {
            m_movedOn = false;
            e->accept();
            return;
        }
        const QDateTimeEdit::Section before = this->currentSection();
        Picker::keyPressEvent(e);
        m_movedOn = typed.size() == 1 && typed[0].isDigit() && this->currentSection() != before;
    }
    void focusInEvent(QFocusEvent *e) override
    {
        m_movedOn = false;
        Picker::focusInEvent(e);
    }

private:
    static bool IsModifierKey(int key)
    {
        return key == Qt::Key_Shift || key == Qt::Key_Control || key == Qt::Key_Alt || key == Qt::Key_AltGr
               || key == Qt::Key_Meta || key == Qt::Key_CapsLock;
    }

    bool m_movedOn = false;
};

} // namespace

CDateTimeDlg::CDateTimeDlg(QWidget *parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("dialog129"));
    setWindowTitle(QStringLiteral("Fecha/hora"));
    auto *top = new QVBoxLayout(this);
    auto *form = new QFormLayout;
    m_datePicker = new CTypedPicker<QDateEdit>(this);
    m_datePicker->setObjectName(QString::number(IDC_DATE));
    m_datePicker->setCalendarPopup(true);
    // The user's order with the whole year.
    m_datePicker->setLocale(NumberLocale::Current());
    m_datePicker->setDisplayFormat(ShortDateFormat(NumberLocale::Current()));
    m_timePicker = new CTypedPicker<QTimeEdit>(this);
    m_timePicker->setObjectName(QString::number(IDC_TIME));
    m_timePicker->setDisplayFormat(QStringLiteral("HH:mm:ss"));
    form->addRow(QStringLiteral("Fecha:"), m_datePicker);
    form->addRow(QStringLiteral("Hora:"), m_timePicker);
    top->addLayout(form);
    m_sync = new QPushButton(QStringLiteral("Sincronizar con el equipo"), this);
    m_sync->setObjectName(QString::number(IDC_SYNC));
    m_sync->setAutoDefault(false);
    top->addWidget(m_sync);
    auto *buttons = new QDialogButtonBox(this);
    QPushButton *ok = buttons->addButton(LoadResString(Str::k866_Aceptar), QDialogButtonBox::AcceptRole);
    ok->setObjectName(QString::number(IDOK));
    QPushButton *cancel = buttons->addButton(QStringLiteral("Cancelar"), QDialogButtonBox::RejectRole);
    cancel->setObjectName(QString::number(IDCANCEL));
    top->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, &CDateTimeDlg::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &CDateTimeDlg::reject);
    connect(m_sync, &QPushButton::clicked, this, &CDateTimeDlg::OnSyncWithComputer);
}

int CDateTimeDlg::DoModal()
{
    return exec() == QDialog::Accepted ? IDOK : IDCANCEL;
}

void CDateTimeDlg::showEvent(QShowEvent *event)
{
    DoDataExchange(false);
    QDialog::showEvent(event);
}

void CDateTimeDlg::DoDataExchange(bool save)
{
    if (save) {
        m_time = QDateTime(m_datePicker->date(), m_timePicker->time()).toSecsSinceEpoch();
        m_date = QDateTime(m_datePicker->date(), QTime(0, 0)).toSecsSinceEpoch();
        return;
    }
    m_datePicker->setDate(QDateTime::fromSecsSinceEpoch(m_date).date());
    m_timePicker->setTime(QDateTime::fromSecsSinceEpoch(m_time).time());
}

void CDateTimeDlg::OnSyncWithComputer()
{
    m_time = m_date = CInstConfig::Now();
    m_bSyncWithComputer = 1;
    // Ends at once; the pickers are not read.
    done(QDialog::Accepted);
}

void CDateTimeDlg::accept()
{
    DoDataExchange(true);
    QDialog::accept();
}

void CDateTimeDlg::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_F1) {
        OpenHelpContext(kHelpContext);
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}
