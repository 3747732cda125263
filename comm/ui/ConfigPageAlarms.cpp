#include "comm/ui/ConfigPageAlarms.h"

#include "comm/ui/ChannelListBox.h"
#include "comm/ui/ConfigInstSheet.h"
#include "data/ChannelDefTable.h"
#include "data/InputRangeChange.h"
#include "data/InstConfig.h"
#include "util/MessageBox.h"
#include "util/NumberLocale.h"
#include "util/NumberText.h"
#include "util/ResString.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QRadioButton>
#include <QVBoxLayout>

#include <cmath>

namespace {

// The user writes decimals with the locale's point; a plain '.' is taken too.
QString CPointText(const QString &text)
{
    QString t = text;
    const QChar point = NumberLocale::DecimalPoint();
    if (point != QLatin1Char('.'))
        t.replace(point, QLatin1Char('.'));
    return t;
}

// A limit edit may hold nothing or a plain decimal number while the user types.
bool IsDecimalText(const QString &typed)
{
    if (typed.isEmpty())
        return true;
    const QString text = CPointText(typed);
    bool ok = false;
    text.toDouble(&ok);
    if (ok)
        return true;
    return text == QLatin1String("-") || text == QLatin1String("+") || text == QLatin1String(".")
        || text == QLatin1String("-.") || text == QLatin1String("+.");
}

double TextValue(const QString &text)
{
    bool ok = false;
    const double v = CPointText(text).toDouble(&ok);
    return ok && std::isfinite(v) ? v : 0.0;
}

// A limit as typed; a text that is no finite number (a lone sign, "1e999") keeps the old one.
double LimitValue(const QString &text, double previous)
{
    if (text.trimmed().isEmpty())
        return 0.0;
    bool ok = false;
    const double v = CPointText(text).toDouble(&ok);
    return ok && std::isfinite(v) ? v : previous;
}

} // namespace

CConfigPageAlarms::CConfigPageAlarms(QWidget *parent)
    : CConfigPage(IDD, QStringLiteral("Alarmas"), parent)
{
    auto *top = new QVBoxLayout(this);
    auto *row = new QHBoxLayout;
    m_list = new CChannelListBox(this);
    Name(m_list, IDC_LIST);
    row->addWidget(m_list, 1);
    auto *right = new QVBoxLayout;
    static const char16_t *const typeTexts[5] = {
        u"Desactivado", u"Por encima del límite superior", u"Por debajo del límite inferior",
        u"Entre el límite superior e inferior", u"Fuera del límite superior e inferior"};
    m_typeGroup = new QButtonGroup(this);
    for (int k = 0; k < 5; ++k) {
        m_radios[k] = new QRadioButton(QString::fromUtf16(typeTexts[k]), this);
        Name(m_radios[k], IDC_TYPE0 + k);
        m_typeGroup->addButton(m_radios[k], k);
        right->addWidget(m_radios[k]);
    }
    m_inclCheck = new QCheckBox(QStringLiteral("Incluir los límites"), this);
    Name(m_inclCheck, IDC_INCLUSIVE);
    right->addWidget(m_inclCheck);
    auto *grid = new QGridLayout;
    m_upperLabel = new QLabel(QStringLiteral("Límite superior:"), this);
    Name(m_upperLabel, IDC_UPPER_LABEL);
    m_upperEdit = new QLineEdit(this);
    Name(m_upperEdit, IDC_UPPER);
    m_upperUnitLabel = new QLabel(QStringLiteral("X"), this);
    Name(m_upperUnitLabel, IDC_UPPER_UNIT);
    m_lowerLabel = new QLabel(QStringLiteral("Límite inferior:"), this);
    Name(m_lowerLabel, IDC_LOWER_LABEL);
    m_lowerEdit = new QLineEdit(this);
    Name(m_lowerEdit, IDC_LOWER);
    m_lowerUnitLabel = new QLabel(QStringLiteral("X"), this);
    Name(m_lowerUnitLabel, IDC_LOWER_UNIT);
    grid->addWidget(m_upperLabel, 0, 0);
    grid->addWidget(m_upperEdit, 0, 1);
    grid->addWidget(m_upperUnitLabel, 0, 2);
    grid->addWidget(m_lowerLabel, 1, 0);
    grid->addWidget(m_lowerEdit, 1, 1);
    grid->addWidget(m_lowerUnitLabel, 1, 2);
    grid->setColumnStretch(1, 1);
    right->addSpacing(right->spacing());
    right->addLayout(grid);
    // The choices stay together at the top; the list takes the height.
    right->addStretch(1);
    row->addLayout(right, 1);
    top->addLayout(row, 1);
    AddFileButtons(top);

    connect(m_list, &QListWidget::currentRowChanged, this, [this] {
        if (!m_showing)
            OnChannelSelChange();
    });
    connect(m_typeGroup, &QButtonGroup::idClicked, this, [this] { OnAlarmTypeClick(); });
    connect(m_upperEdit, &QLineEdit::textEdited, this, [this] { OnLimitEdited(m_upperEdit, m_upper); });
    connect(m_lowerEdit, &QLineEdit::textEdited, this, [this] { OnLimitEdited(m_lowerEdit, m_lower); });
}

void CConfigPageAlarms::OnInitDialog()
{
    m_bInitialised = 1;
    UpdateFromConfig();
    m_showing = true;
    if (m_list->count() > 0)
        m_list->setCurrentRow(0);
    m_showing = false;
    m_selected = 0;
    ShowValues();
}

void CConfigPageAlarms::ShowUnits(int channel)
{
    QString unit;
    int kind = 0;
    if (m_pConfig)
        m_pConfig->GetConversionUnit(channel, unit, kind);
    m_upperUnit = m_lowerUnit = unit;
}

void CConfigPageAlarms::UpdateFromConfig()
{
    if (!m_bInitialised || !m_pConfig)
        return;
    const int rows = int(m_pConfig->FunctionTable.Channels.size());
    if (rows == 0)
        return;
    ShowUnits(0);
    m_upperTexts.clear();
    m_lowerTexts.clear();
    m_types.clear();
    m_inclusive.clear();
    for (int i = 0; i < rows; ++i) {
        const int code = m_pConfig->GetChannelFunctionCode(i);
        const int index = m_pConfig->GetChannelFunctionIndex(i);
        const int def = FindChannelDef(code, index, m_pConfig->InstrumentModel);
        const int n = std::max(0, def >= 0 ? GetChannelDefPrecision(def) : 0);
        ChannelAlarmType alarm;
        m_pConfig->FunctionTable.GetChannelAlarm(i, alarm);
        if (m_bAlarmsReset) {
            ChannelAlarmType off = alarm;
            off.AlarmType = 0;
            m_pConfig->SetChannelAlarm(i, off);
            m_types.push_back(0);
        } else {
            m_types.push_back(alarm.AlarmType);
        }
        m_inclusive.push_back(alarm.AlarmInclusive);
        const double nudge = 0.05 * std::pow(10.0, -n);
        auto limitText = [&](double v) {
            v += v < 0 ? -nudge : (v > 0 ? nudge : 0.0);
            QString t = FormatFixedDecimals(v, n);
            // Trailing decimal zeros and a bare point go, whatever the locale's point is.
            const QChar point = NumberLocale::DecimalPoint();
            if (t.contains(point)) {
                while (t.endsWith(QLatin1Char('0')))
                    t.chop(1);
                if (t.endsWith(point))
                    t.chop(1);
            }
            return t;
        };
        m_upperTexts << limitText(alarm.HighLimit);
        m_lowerTexts << limitText(alarm.LowLimit);
    }
    // A range change turns the alarms off once; alarms read or loaded later stay as they are.
    m_bAlarmsReset = 0;
    if (m_pSheet) {
        m_showing = true;
        m_pSheet->FillChannelList(m_list);
        m_list->setCurrentRow(0);
        m_showing = false;
    }
    m_selected = 0;
    ChannelAlarmType alarm0;
    m_pConfig->FunctionTable.GetChannelAlarm(0, alarm0);
    m_type = alarm0.AlarmType;
    m_incl = alarm0.AlarmInclusive;
    m_upper = m_upperTexts.value(0);
    m_lower = m_lowerTexts.value(0);
    for (auto *r : m_radios)
        r->setEnabled(true);
    m_upperEdit->setEnabled(true);
    m_lowerEdit->setEnabled(true);
    m_inclCheck->setEnabled(true);
    UpdateAlarmControls();
    if (isEnabled())
        ShowValues();
}

void CConfigPageAlarms::UpdateAlarmControls()
{
    if (!m_pConfig)
        return;
    const int rows = int(m_pConfig->FunctionTable.Channels.size());
    const bool unrecorded = m_selected >= 0 && m_selected < rows
        && !m_pConfig->FunctionTable.Channels[std::size_t(m_selected)].Enabled;
    if (unrecorded)
        m_type = 0;
    for (auto *r : m_radios)
        r->setEnabled(!unrecorded);
    const bool up = m_type == 1 || m_type == 3 || m_type == 4;
    const bool low = m_type == 2 || m_type == 3 || m_type == 4;
    m_upperEdit->setEnabled(up);
    m_lowerEdit->setEnabled(low);
    m_inclCheck->setEnabled(m_type != 0);
    const int mask = m_pConfig->ModelRow.words[kWordAlarmTypeMask];
    if (!(mask & 0x01))
        m_radios[0]->setVisible(false);
    if (!(mask & 0x02))
        m_radios[1]->setVisible(false);
    if (!(mask & 0x04)) {
        m_radios[2]->setVisible(false);
        m_lowerLabel->setVisible(false);
        m_lowerEdit->setVisible(false);
        m_lowerUnitLabel->setVisible(false);
    }
    if (!(mask & 0x08))
        m_radios[3]->setVisible(false);
    if (!(mask & 0x10))
        m_radios[4]->setVisible(false);
    if (!(mask & 0x20))
        m_inclCheck->setVisible(false);
}

void CConfigPageAlarms::ReadControls()
{
    const int id = m_typeGroup->checkedId();
    if (id >= 0)
        m_type = id;
    m_incl = m_inclCheck->isChecked() ? 1 : 0;
    m_upper = m_upperEdit->text();
    m_lower = m_lowerEdit->text();
}

void CConfigPageAlarms::ShowValues()
{
    if (m_type >= 0 && m_type < 5)
        m_radios[m_type]->setChecked(true);
    m_inclCheck->setChecked(m_incl != 0);
    m_upperEdit->setText(m_upper);
    m_lowerEdit->setText(m_lower);
    m_upperUnitLabel->setText(m_upperUnit);
    m_lowerUnitLabel->setText(m_lowerUnit);
}

void CConfigPageAlarms::OnChannelSelChange()
{
    ReadControls();
    const int next = m_list->currentRow();
    if ((m_type == 3 || m_type == 4) && TextValue(m_lower) > TextValue(m_upper)) {
        AppMessageBoxId(Str::k213_ValorLimiteSuperior, MB_OK);
        m_showing = true;
        m_list->setCurrentRow(m_selected);
        m_showing = false;
        return;
    }
    const auto prev = std::size_t(m_selected);
    if (prev < m_types.size()) {
        m_upperTexts[int(prev)] = m_upper;
        m_lowerTexts[int(prev)] = m_lower;
        m_types[prev] = m_type;
        m_inclusive[prev] = m_incl;
    }
    if (next >= 0 && std::size_t(next) < m_types.size()) {
        m_upper = m_upperTexts[next];
        m_lower = m_lowerTexts[next];
        m_type = m_types[std::size_t(next)];
        m_incl = m_inclusive[std::size_t(next)];
    }
    m_selected = next;
    ShowUnits(next);
    UpdateAlarmControls();
    ShowValues();
}

void CConfigPageAlarms::OnAlarmTypeClick()
{
    ReadControls();
    UpdateAlarmControls();
    CommitToConfig(0);
    ShowValues();
}

void CConfigPageAlarms::OnLimitEdited(QLineEdit *edit, QString &shown)
{
    const QString text = edit->text();
    if (IsDecimalText(text)) {
        shown = text;
        return;
    }
    // Undo the keystroke: the previous text and caret come back.
    const int cursor = std::max(0, edit->cursorPosition() - (int(text.size()) - int(shown.size())));
    edit->setText(shown);
    edit->setCursorPosition(std::min(cursor, int(shown.size())));
}

void CConfigPageAlarms::CommitToConfig(int)
{
    if (!m_pConfig)
        return;
    if (!m_bInitialised) {
        if (m_pConfig->UsesSamplePeriod) {
            for (auto &row : m_pConfig->FunctionTable.Channels)
                row.AlarmType = 0;
        }
        return;
    }
    ReadControls();
    const auto sel = std::size_t(m_selected);
    if (sel < m_types.size()) {
        m_upperTexts[int(sel)] = m_upper;
        m_lowerTexts[int(sel)] = m_lower;
        m_types[sel] = m_type;
        m_inclusive[sel] = m_incl;
    }
    for (std::size_t i = 0; i < m_types.size(); ++i) {
        ChannelAlarmType alarm;
        m_pConfig->FunctionTable.GetChannelAlarm(int(i), alarm);
        alarm.AlarmType = m_types[i];
        alarm.AlarmInclusive = m_inclusive[i];
        alarm.HighLimit = LimitValue(m_upperTexts[int(i)], alarm.HighLimit);
        alarm.LowLimit = LimitValue(m_lowerTexts[int(i)], alarm.LowLimit);
        m_pConfig->SetChannelAlarm(int(i), alarm);
    }
}

void CConfigPageAlarms::OnSetActive()
{
    if (m_pSheet) {
        m_showing = true;
        m_pSheet->FillChannelList(m_list);
        m_list->setCurrentRow(m_selected);
        m_showing = false;
    }
    UpdateAlarmControls();
    ShowUnits(m_selected);
    ShowValues();
}

void CConfigPageAlarms::OnInputRangeChanged()
{
    if (!m_bInitialised || !m_pConfig)
        return;
    ReadControls();
    m_bAlarmsReset = 1;
    InputRangeChange::AlarmEdits edits = InputRangeChange::Alarms(*m_pConfig, int(m_types.size()), m_selected);
    m_types = std::move(edits.types);
    m_inclusive = std::move(edits.inclusive);
    m_type = edits.shownType;
    ShowValues();
}
