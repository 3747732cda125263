#include "comm/ui/ConfigPageChannel.h"

#include "comm/ui/ChannelListBox.h"
#include "comm/ui/ConfigInstSheet.h"
#include "comm/ui/ConfigPageAlarms.h"
#include "data/InstConfig.h"
#include "data/RangeOptionTable.h"
#include "util/NumberLocale.h"
#include "util/NumberText.h"
#include "util/ResString.h"
#include "util/ValueCodec.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QIntValidator>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QRadioButton>
#include <QRegularExpressionValidator>
#include <QVBoxLayout>

#include <cmath>
#include <functional>

namespace {

double SiValue(const QString &text, double defaultValue)
{
    double v = defaultValue;
    bool ok = true;
    ParseSiValue(v, text, defaultValue, 0, &ok);
    return ok && std::isfinite(v) ? v : defaultValue;
}

QGroupBox *RadioGroup(QWidget *parent, const QString &title, int groupId, QButtonGroup *group,
                      const int *ids, const char16_t *const *texts, int count)
{
    auto *box = new QGroupBox(title, parent);
    box->setObjectName(CConfigPage::ControlName(groupId));
    auto *l = new QHBoxLayout(box);
    for (int k = 0; k < count; ++k) {
        auto *r = new QRadioButton(QString::fromUtf16(texts[k]), box);
        r->setObjectName(CConfigPage::ControlName(ids[k]));
        group->addButton(r, k);
        l->addWidget(r);
    }
    l->addStretch(1);
    return box;
}

// The coefficient drop list fills itself with the model's ratios when it opens.
class CRatioCombo : public QComboBox
{
public:
    using QComboBox::QComboBox;
    std::function<void()> onDropDown, onCloseUp;
    void showPopup() override
    {
        if (onDropDown)
            onDropDown();
        QComboBox::showPopup();
    }
    void hidePopup() override
    {
        QComboBox::hidePopup();
        if (onCloseUp)
            QMetaObject::invokeMethod(this, [this] { onCloseUp(); }, Qt::QueuedConnection);
    }
};

} // namespace

CConfigPageChannel::CConfigPageChannel(QWidget *parent)
    : CConfigPage(IDD, QStringLiteral("Escalas"), parent)
{
    auto *top = new QVBoxLayout(this);
    auto *row = new QHBoxLayout;
    m_list = new CChannelListBox(this);
    Name(m_list, IDC_LIST);
    row->addWidget(m_list, 1);
    auto *grid = new QGridLayout;
    auto label = [this](const QString &text, int id) {
        auto *l = new QLabel(text, this);
        Name(l, id);
        return l;
    };
    auto edit = [this](int id) {
        auto *e = new QLineEdit(this);
        Name(e, id);
        return e;
    };
    grid->addWidget(label(QStringLiteral("Coeficiente:"), IDC_COEF_LABEL), 0, 0);
    auto *combo = new CRatioCombo(this);
    combo->onDropDown = [this] { OnCoefDropDown(); };
    combo->onCloseUp = [this] {
        if (m_coefCombo->count() != 1 || m_coefCombo->itemData(0).isValid())
            ResetCoefCombo();
    };
    m_coefCombo = combo;
    Name(m_coefCombo, IDC_COEF);
    grid->addWidget(m_coefCombo, 0, 1, 1, 3);
    grid->addWidget(label(QStringLiteral("Offset:"), IDC_OFFSET_LABEL), 1, 0);
    m_offsetEdit = edit(IDC_OFFSET);
    grid->addWidget(m_offsetEdit, 1, 1);
    m_offsetRangeLabel = label(QStringLiteral("X"), IDC_OFFSET_RANGE);
    grid->addWidget(m_offsetRangeLabel, 1, 2, 1, 3);
    grid->addWidget(label(QStringLiteral("Linearización"), IDC_LIN_HEAD), 2, 0);
    grid->addWidget(label(QStringLiteral("Bajo:"), IDC_LOW_LABEL), 3, 0);
    m_lowInEdit = edit(IDC_LOW_IN);
    m_lowUnitLabel = label(QStringLiteral("mA ="), IDC_LOW_UNIT);
    m_lowDispEdit = edit(IDC_LOW_DISP);
    grid->addWidget(m_lowInEdit, 3, 1);
    grid->addWidget(m_lowUnitLabel, 3, 2);
    grid->addWidget(m_lowDispEdit, 3, 3);
    grid->addWidget(label(QStringLiteral("Valor bajo visualizado"), IDC_LOW_DISP_LABEL), 3, 4);
    grid->addWidget(label(QStringLiteral("Alto:"), IDC_HIGH_LABEL), 4, 0);
    m_highInEdit = edit(IDC_HIGH_IN);
    m_highUnitLabel = label(QStringLiteral("mA ="), IDC_HIGH_UNIT);
    m_highDispEdit = edit(IDC_HIGH_DISP);
    grid->addWidget(m_highInEdit, 4, 1);
    grid->addWidget(m_highUnitLabel, 4, 2);
    grid->addWidget(m_highDispEdit, 4, 3);
    grid->addWidget(label(QStringLiteral("Valor alto visualizado"), IDC_HIGH_DISP_LABEL), 4, 4);
    grid->addWidget(label(QStringLiteral("Unidades:"), IDC_UNIT_LABEL), 5, 0);
    m_unitEdit = edit(IDC_UNIT);
    grid->addWidget(m_unitEdit, 5, 1);
    grid->addWidget(label(QStringLiteral("(4 caracteres máx.)"), IDC_UNIT_NOTE), 5, 2, 1, 3);
    // The fields keep their natural height at the top; the edits take the spare width.
    grid->setColumnStretch(1, 1);
    grid->setColumnStretch(3, 1);
    auto *fields = new QVBoxLayout;
    fields->addLayout(grid);
    fields->addStretch(1);
    row->addLayout(fields, 2);
    top->addLayout(row, 1);

    // The raw input edits take digits only.
    auto *digits = new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), this);
    m_lowInEdit->setValidator(digits);
    m_highInEdit->setValidator(digits);

    static const char16_t *const tempTexts[4] = {u"°C", u"°F", u"K", u"mV"};
    static const char16_t *const tcTexts[8] = {u"J", u"K", u"T", u"N", u"E", u"R", u"S", u"B"};
    static const char16_t *const filterTexts[4] = {u"Ninguno", u"Rápido", u"Normal", u"Largo"};
    m_tempGroup = new QButtonGroup(this);
    m_tcGroup = new QButtonGroup(this);
    m_filterGroup = new QButtonGroup(this);
    m_tempBox = RadioGroup(this, QStringLiteral("Unidades de temperatura"), IDC_TEMP_GROUP, m_tempGroup,
                           kTempIds, tempTexts, 4);
    m_tcBox = RadioGroup(this, QStringLiteral("Tipo de TC"), IDC_TC_GROUP, m_tcGroup, kTcIds, tcTexts, 8);
    m_filterBox = RadioGroup(this, QStringLiteral("Filtro"), IDC_FILTER_GROUP, m_filterGroup, kFilterIds,
                             filterTexts, 4);
    top->addWidget(m_tempBox);
    top->addWidget(m_tcBox);
    top->addWidget(m_filterBox);
    m_cjcCheck = new QCheckBox(QStringLiteral("Permitir la compensación de unión fría"), this);
    Name(m_cjcCheck, IDC_CJC);
    top->addWidget(m_cjcCheck);
    top->addStretch(0);
    AddFileButtons(top);

    connect(m_list, &QListWidget::currentRowChanged, this, [this] {
        if (!m_showing)
            OnChannelSelChange();
    });
    connect(m_coefCombo, &QComboBox::activated, this, &CConfigPageChannel::OnCoefSelChange);
    for (QLineEdit *e : {m_offsetEdit, m_lowInEdit, m_highInEdit, m_unitEdit}) {
        connect(e, &QLineEdit::textEdited, this, [this, e] {
            ReadControls();
            StoreSelected();
            if (e == m_unitEdit && m_pConfig && m_selected >= 0 && m_selected < CInstConfig::kInputs)
                m_pConfig->SetUserUnits(m_selected, m_unitText);
        });
    }
    connect(m_lowDispEdit, &QLineEdit::textEdited, this, [this] { OnDisplayEdited(m_lowDispEdit); });
    connect(m_highDispEdit, &QLineEdit::textEdited, this, [this] { OnDisplayEdited(m_highDispEdit); });
    connect(m_offsetEdit, &QLineEdit::editingFinished, this, &CConfigPageChannel::OnOffsetKillFocus);
    connect(m_tempGroup, &QButtonGroup::idClicked, this, [this] { OnTemperatureClick(true); });
    connect(m_tcGroup, &QButtonGroup::idClicked, this, [this] { OnTemperatureClick(false); });
}

void CConfigPageChannel::OnInitDialog()
{
    m_bInitialised = 1;
    UpdateFromConfig();
    m_showing = true;
    if (m_list->count() > 0)
        m_list->setCurrentRow(0);
    m_showing = false;
    m_selected = 0;
    LoadSelected();
    static const char *const suffix[4] = {" (1)", " (2)", " (4)", " (8)"};
    for (int k = 0; k < 4; ++k) {
        QAbstractButton *b = m_filterGroup->button(k);
        if (!b->text().endsWith(QLatin1String(suffix[k])))
            b->setText(b->text() + QLatin1String(suffix[k]));
    }
    m_unitEdit->setMaxLength(4);
    ShowValues();
}

void CConfigPageChannel::UpdateFromConfig()
{
    if (!m_bInitialised || !m_pConfig)
        return;
    const InstModelType &model = m_pConfig->ModelRow;
    if (m_pSheet) {
        m_showing = true;
        m_pSheet->FillChannelList(m_list);
        m_showing = false;
    }
    const bool offset = model.words[kWordRawOffset] != 0;
    Control<QWidget>(IDC_OFFSET_LABEL)->setVisible(offset);
    m_offsetEdit->setVisible(offset);
    // The range text belongs to the offset: without it there is nothing to show there.
    m_offsetRangeLabel->setVisible(offset);
    m_bOffset = offset ? 1 : 0;
    if (offset)
        UpdateOffsetRangeLabel();
    const bool lin = model.words[kWordLinearisation] != 0;
    for (int id : {IDC_LIN_HEAD, IDC_LOW_LABEL, IDC_HIGH_LABEL, IDC_LOW_IN, IDC_HIGH_IN, IDC_LOW_DISP,
                   IDC_HIGH_DISP, IDC_LOW_UNIT, IDC_HIGH_UNIT, IDC_LOW_DISP_LABEL, IDC_HIGH_DISP_LABEL,
                   IDC_UNIT_NOTE})
        Control<QWidget>(id)->setVisible(lin);
    if (lin)
        LoadLinearisationTexts();
    if (model.words[kWordUserUnit] == 0) {
        for (int id : {IDC_UNIT_LABEL, IDC_UNIT, IDC_UNIT_NOTE})
            Control<QWidget>(id)->setVisible(false);
    }
    m_bCoefficient = model.words[kWordSensorRatio] == 1 ? 1 : 0;
    bool ratios = false;
    for (int i = 0; i < CInstConfig::kInputs && !ratios; ++i)
        ratios = !GetRangeOptions(i, m_pConfig->InstrumentModel, kRangeOptionRatio).empty();
    const bool coefVisible = m_bCoefficient || ratios;
    Control<QWidget>(IDC_COEF_LABEL)->setVisible(coefVisible);
    m_coefCombo->setVisible(coefVisible);
    m_bLinearisation = model.words[kWordLinearisation] == 1 ? 1 : 0;

    const int inputs = std::clamp(m_pConfig->NumInputs, 0, CInstConfig::kInputs);
    m_coef.clear();
    m_unit.clear();
    m_offset.clear();
    for (int i = 0; i < inputs; ++i) {
        QString c;
        FormatSignificantDecimals(c, m_pConfig->GetUserGain(i), 1);
        m_coef << c;
        m_unit << m_pConfig->GetUserUnits(i);
        m_offset << FormatFixedDecimals(m_pConfig->UserOffset[std::size_t(i)] / 1000.0, 3);
    }
    m_tcType = m_pConfig->TcType;
    m_tempUnit = m_pConfig->TempUnits;
    m_cjc = m_pConfig->EnableCJC;
    switch (m_pConfig->Filter) {
    case 2: m_filter = 1; break;
    case 4: m_filter = 2; break;
    case 8: m_filter = 3; break;
    default: m_filter = 0; break;
    }
    const int temp = model.words[kWordTemperatureInput];
    m_tempBox->setVisible(temp != 0);
    m_cjcCheck->setVisible(temp == 1);
    m_tcBox->setVisible(temp == 1);
    m_tempGroup->button(3)->setVisible(temp == 1);
    m_tcGroup->button(7)->setVisible(false);
    m_filterBox->setVisible(model.words[kWordFilter] != 0);
    LoadSelected();
    ResetCoefCombo();
    if (isEnabled())
        ShowValues();
}

void CConfigPageChannel::ResetCoefCombo()
{
    m_coefCombo->clear();
    m_coefCombo->addItem(m_coefText);
    m_coefCombo->setCurrentIndex(0);
}

void CConfigPageChannel::LoadLinearisationTexts()
{
    if (!m_pConfig)
        return;
    const int inputs = std::clamp(m_pConfig->NumInputs, 0, CInstConfig::kInputs);
    m_lowUnit.clear();
    m_highUnit.clear();
    m_lowIn.clear();
    m_highIn.clear();
    const bool keep = m_bKeepDisplayTexts != 0 && m_lowDisp.size() >= inputs && m_highDisp.size() >= inputs;
    if (!keep) {
        m_lowDisp.clear();
        m_highDisp.clear();
    }
    for (int i = 0; i < inputs; ++i) {
        RangeUnitType row{};
        const QString unit = LookupRangeUnit(i, m_pConfig->InstrumentModel,
                                             m_pConfig->InputGainChannel[std::size_t(i)], row)
            + QLatin1Char('=');
        m_lowUnit << unit;
        m_highUnit << unit;
        m_lowIn << QString::number(m_pConfig->LinearityLow[std::size_t(i)]);
        m_highIn << QString::number(m_pConfig->LinearityHigh[std::size_t(i)]);
        if (!keep) {
            m_lowDisp << FormatSiValue(m_pConfig->LinearityDisplayLow[std::size_t(i)]);
            m_highDisp << FormatSiValue(m_pConfig->LinearityDisplayHigh[std::size_t(i)]);
        }
    }
    m_lowUnitText = m_lowUnit.value(m_selected);
    m_highUnitText = m_highUnit.value(m_selected);
    m_lowInText = m_lowIn.value(m_selected);
    m_highInText = m_highIn.value(m_selected);
    m_lowDispText = m_lowDisp.value(m_selected);
    m_highDispText = m_highDisp.value(m_selected);
    m_bKeepDisplayTexts = 0;
}

void CConfigPageChannel::UpdateOffsetRangeLabel()
{
    if (!m_bOffset || !m_pConfig)
        return;
    QString unit;
    int kind = 0;
    m_pConfig->GetConversionUnit(0, unit, kind);
    if (unit.trimmed().isEmpty()) {
        // A configuration as read from the logger has no conversions yet; the unit is the one
        // its current ranges and units give, as sending it will set them.
        CInstConfig current;
        current.CopyFrom(*m_pConfig);
        current.UpdateLinearity();
        current.GetConversionUnit(0, unit, kind);
    }
    const QString prefix = m_pConfig->ModelRow.unitPrefix ? QString::fromUtf16(m_pConfig->ModelRow.unitPrefix)
                                                          : QString();
    const int range = m_pConfig->InputGainChannel[0];
    if (range >= 0 && prefix.size() > range && prefix.at(range) != QLatin1Char(' '))
        unit.prepend(prefix.at(range));
    // The table writes the limits with a point; the user reads them with the locale's.
    QString limits = LoadResString(Str::k218_30000Hasta);
    limits.replace(QStringLiteral("-30.000"), FormatFixedDecimals(-kOffsetLimit, 3));
    limits.replace(QStringLiteral(" 30.000"), QLatin1Char(' ') + FormatFixedDecimals(kOffsetLimit, 3));
    m_offsetRange = limits + QLatin1Char(' ') + unit.trimmed();
    m_offsetRangeLabel->setText(m_offsetRange);
}

void CConfigPageChannel::LoadSelected()
{
    m_coefText = m_coef.value(m_selected);
    m_unitText = m_unit.value(m_selected);
    m_offsetText = m_offset.value(m_selected);
    m_lowInText = m_lowIn.value(m_selected);
    m_highInText = m_highIn.value(m_selected);
    m_lowDispText = m_lowDisp.value(m_selected);
    m_highDispText = m_highDisp.value(m_selected);
    m_lowUnitText = m_lowUnit.value(m_selected);
    m_highUnitText = m_highUnit.value(m_selected);
}

void CConfigPageChannel::StoreSelected()
{
    const int i = m_selected;
    auto put = [i](QStringList &list, const QString &text) {
        if (i >= 0 && i < list.size())
            list[i] = text;
    };
    put(m_coef, m_coefText);
    put(m_unit, m_unitText);
    put(m_offset, m_offsetText);
    put(m_lowIn, m_lowInText);
    put(m_highIn, m_highInText);
    put(m_lowDisp, m_lowDispText);
    put(m_highDisp, m_highDispText);
}

void CConfigPageChannel::ReadControls()
{
    m_coefText = m_coefCombo->currentText();
    m_unitText = m_unitEdit->text();
    m_offsetText = m_offsetEdit->text();
    m_lowInText = m_lowInEdit->text();
    m_highInText = m_highInEdit->text();
    m_lowDispText = m_lowDispEdit->text();
    m_highDispText = m_highDispEdit->text();
    if (m_tempGroup->checkedId() >= 0)
        m_tempUnit = m_tempGroup->checkedId();
    if (m_tcGroup->checkedId() >= 0)
        m_tcType = m_tcGroup->checkedId();
    if (m_filterGroup->checkedId() >= 0)
        m_filter = m_filterGroup->checkedId();
    m_cjc = m_cjcCheck->isChecked() ? 1 : 0;
}

void CConfigPageChannel::ShowValues()
{
    if (m_coefCombo->count() == 0 || m_coefCombo->currentText() != m_coefText)
        ResetCoefCombo();
    m_unitEdit->setText(m_unitText);
    m_offsetEdit->setText(m_offsetText);
    m_lowInEdit->setText(m_lowInText);
    m_highInEdit->setText(m_highInText);
    m_lowDispEdit->setText(m_lowDispText);
    m_highDispEdit->setText(m_highDispText);
    m_lowUnitLabel->setText(m_lowUnitText);
    m_highUnitLabel->setText(m_highUnitText);
    if (QAbstractButton *b = m_tempGroup->button(m_tempUnit))
        b->setChecked(true);
    if (QAbstractButton *b = m_tcGroup->button(m_tcType))
        b->setChecked(true);
    if (QAbstractButton *b = m_filterGroup->button(m_filter))
        b->setChecked(true);
    m_cjcCheck->setChecked(m_cjc != 0);
}

void CConfigPageChannel::CommitToConfig(int readControls)
{
    if (!m_bInitialised || !m_pConfig)
        return;
    if (readControls)
        ReadControls();
    StoreSelected();
    const int inputs = std::clamp(m_pConfig->NumInputs, 0, CInstConfig::kInputs);
    // A coefficient the user can see and choose is kept, whatever the probe kind.
    if (m_bCoefficient || m_coefCombo->isVisibleTo(this)) {
        for (int i = 0; i < inputs; ++i)
            m_pConfig->SetUserGain(SiValue(m_coef.value(i), 1.0) > 0.0 ? SiValue(m_coef.value(i), 1.0) : 1.0, i);
    } else {
        for (std::size_t i = 0; i < 2; ++i) {
            m_pConfig->UserGain[i] = 0x4000;
            m_pConfig->UserPrecision[i] = 0;
        }
    }
    if (m_bOffset) {
        for (int i = 0; i < inputs; ++i) {
            const double v = std::clamp(SiValue(m_offset.value(i), 0.0), -kOffsetLimit, kOffsetLimit);
            m_pConfig->UserOffset[std::size_t(i)] = int(std::trunc(v * 1000.0));
            m_pConfig->UpdateInputOffset(i);
        }
    } else {
        for (std::size_t i = 0; i < 2; ++i) {
            m_pConfig->UserOffset[i] = 0;
            m_pConfig->UserOffsetPrec[i] = 0;
        }
    }
    if (m_bLinearisation) {
        for (int i = 0; i < inputs; ++i) {
            // A raw count too long for the field keeps the value it had.
            bool ok = false;
            const int low = m_lowIn.value(i).toInt(&ok);
            if (ok || m_lowIn.value(i).isEmpty())
                m_pConfig->LinearityLow[std::size_t(i)] = ok ? low : 0;
            const int high = m_highIn.value(i).toInt(&ok);
            if (ok || m_highIn.value(i).isEmpty())
                m_pConfig->LinearityHigh[std::size_t(i)] = ok ? high : 0;
            m_pConfig->LinearityDisplayLow[std::size_t(i)] = SiValue(m_lowDisp.value(i), 0.0);
            m_pConfig->LinearityDisplayHigh[std::size_t(i)] = SiValue(m_highDisp.value(i), 0.0);
        }
    } else {
        for (std::size_t i = 0; i < CInstConfig::kInputs; ++i) {
            m_pConfig->LinearityLow[i] = 0;
            m_pConfig->LinearityHigh[i] = 10;
            m_pConfig->LinearityDisplayLow[i] = 0.0;
            m_pConfig->LinearityDisplayHigh[i] = 10.0;
        }
    }
    m_pConfig->TcType = std::uint16_t(m_tcType);
    m_pConfig->TempUnits = m_tempUnit;
    m_pConfig->EnableCJC = m_cjc;
    static const int bits[4] = {1, 2, 4, 8};
    m_pConfig->Filter = m_filter >= 0 && m_filter < 4 ? bits[m_filter] : 1;
    for (int i = 0; i < inputs; ++i)
        m_pConfig->SetUserUnits(i, m_unit.value(i));
    LoadSelected();
}

void CConfigPageChannel::OnCoefDropDown()
{
    m_coefCombo->clear();
    if (!m_pConfig)
        return;
    const auto rows = GetRangeOptions(m_list->currentRow(), m_pConfig->InstrumentModel, kRangeOptionRatio);
    for (std::size_t k = 0; k < rows.size(); ++k)
        m_coefCombo->addItem(QString::fromUtf16(rows[k].label), rows[k].value);
}

void CConfigPageChannel::OnCoefSelChange(int item)
{
    const QVariant data = m_coefCombo->itemData(item);
    if (!data.isValid()) {
        ResetCoefCombo();
        return;
    }
    const double value = data.toDouble();
    const QString old = m_coefText;
    m_coefText = FormatFixedDecimals(value, 2);
    ResetCoefCombo();
    CConfigPageAlarms *alarms = m_pSheet ? m_pSheet->m_pageAlarms : nullptr;
    if (alarms && alarms->m_bInitialised && m_pConfig && SiValue(old, 1.0) != value) {
        m_pConfig->SetChannelAlarm(0, ChannelAlarmType{});
        if (!alarms->m_types.empty()) {
            alarms->m_upperTexts[0] = QStringLiteral("0");
            alarms->m_lowerTexts[0] = QStringLiteral("0");
            alarms->m_types[0] = 0;
            alarms->m_inclusive[0] = 0;
        }
        if (alarms->m_selected == 0) {
            alarms->m_upper = alarms->m_lower = QStringLiteral("0");
            alarms->m_type = 0;
            alarms->m_incl = 0;
        }
        alarms->ShowValues();
    }
    StoreSelected();
}

bool CConfigPageChannel::IsDisplayValueText(const QString &text)
{
    bool sign = false, point = false;
    for (int k = 0; k < text.size(); ++k) {
        const QChar c = text.at(k);
        if ((c == QLatin1Char('+') || c == QLatin1Char('-')) && k == 0)
            sign = true;
        else if ((c == QLatin1Char('.') || c == NumberLocale::DecimalPoint()) && !point)
            point = true;
        else if (!c.isDigit())
            return false;
    }
    const int n = int(text.size());
    if (n >= 7)
        return false;
    if (n == 6 && !(sign && point))
        return false;
    if (n == 5 && !(sign || point))
        return false;
    return true;
}

void CConfigPageChannel::OnDisplayEdited(QLineEdit *edit)
{
    QString text = edit->text();
    if (!text.isEmpty() && !IsDisplayValueText(text)) {
        text.chop(1);
        edit->setText(text);
        edit->setCursorPosition(int(text.size()));
    }
    if (text.isEmpty())
        return;
    ReadControls();
    StoreSelected();
}

void CConfigPageChannel::OnOffsetKillFocus()
{
    bool ok = false;
    double v = m_offsetEdit->text().toDouble(&ok);
    if (!ok || !std::isfinite(v))
        v = SiValue(m_offsetEdit->text(), 0.0);
    v = std::clamp(v, -kOffsetLimit, kOffsetLimit);
    m_offsetText = FormatFixedDecimals(v, 3);
    m_offsetEdit->setText(m_offsetText);
    StoreSelected();
}

void CConfigPageChannel::OnTemperatureClick(bool unitClick)
{
    ReadControls();
    CommitToConfig(0);
    if (m_pConfig)
        m_pConfig->UpdateLinearity();
    if (unitClick) {
        UpdateOffsetRangeLabel();
        ShowValues();
    }
}

void CConfigPageChannel::OnChannelSelChange()
{
    ReadControls();
    StoreSelected();
    m_selected = std::max(0, m_list->currentRow());
    LoadSelected();
    ResetCoefCombo();
    ShowValues();
}

void CConfigPageChannel::OnSetActive()
{
    if (m_pSheet) {
        m_showing = true;
        m_pSheet->FillChannelList(m_list);
        m_list->setCurrentRow(m_selected);
        m_showing = false;
    }
    ShowValues();
}

std::vector<InputRangeChange::Scale> CConfigPageChannel::EditedScales()
{
    std::vector<InputRangeChange::Scale> scales;
    if (!m_bInitialised || !m_pConfig)
        return scales;
    ReadControls();
    const int inputs = std::clamp(m_pConfig->NumInputs, 0, CInstConfig::kInputs);
    auto num = [](const QString &t) { return t.toDouble(); };
    for (int i = 0; i < inputs; ++i)
        scales.push_back({num(m_lowIn.value(i)), num(m_lowDisp.value(i)), num(m_highIn.value(i)),
                          num(m_highDisp.value(i))});
    return scales;
}

void CConfigPageChannel::OnInputRangeChanged(int keepDisplayTexts)
{
    m_bKeepDisplayTexts = keepDisplayTexts;
    if (!m_bInitialised)
        return;
    UpdateOffsetRangeLabel();
    LoadLinearisationTexts();
    ShowValues();
}
