/*
 * Shows one row per channel beside a single set of limit controls, which serve whichever row is
 * current. A handler reads the widgets into m_radio, m_inclusive and the two limit texts, Commit
 * writes those to the row in m_limits, and UpdateControls puts them back on the widgets; LoadRow
 * fills the same members from a row. A text that does not parse goes to m_refused, where OnOK
 * finds it. The caller must fill m_limits and m_units before the first show, which builds the
 * rows.
 */
#include "report/ui/PropPageExceptionLevels.h"

#include "res/StringIds.h"
#include "util/MessageBox.h"
#include "util/NumberText.h"
#include "util/ResString.h"
#include "util/ui/HelpLayer.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMouseEvent>
#include <QRadioButton>
#include <QStyle>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <cmath>

namespace {

// The resource text is itself the printf format, so its placeholders must fit the doubles given,
// in their order.
QString Formatted(unsigned id, double a)
{
    return FormatLocaleText(LoadResString(id).toUtf8().constData(), a);
}

QString Formatted(unsigned id, double a, double b)
{
    return FormatLocaleText(LoadResString(id).toUtf8().constData(), a, b);
}

} // namespace

CPropPageExceptionLevels::CPropPageExceptionLevels(QWidget *parent) : QWidget(parent)
{
    SetHelpContext(this, HelpContext);
    setWindowTitle(LoadResString(Str::k3007_EstablecerNivelExcepcion));
    m_list = new QTreeWidget(this);
    m_list->setObjectName(QStringLiteral("limitList"));
    m_list->setColumnCount(2);
    m_list->setHeaderLabels({QStringLiteral(" "), QStringLiteral(" ")});
    m_list->setRootIsDecorated(false);
    m_list->setAllColumnsShowFocus(true);
    m_list->setSelectionMode(QAbstractItemView::SingleSelection);
    // Wide enough for the longest description ("Fuera de ... (Incluir los límites)").
    m_list->setColumnWidth(0, 75);
    m_list->setColumnWidth(1, 300);
    m_list->setMinimumWidth(75 + 300 + 24);
    // Mouse presses on the rows reach the viewport and not the tree widget itself, so the filter
    // has to sit there.
    m_list->viewport()->installEventFilter(this);

    // The index is both the stored ExceptionType and the button's id in the group, so the order
    // must stay: 0 above, 1 below, 2 between, 3 outside.
    static const char *const kinds[4] = {"Por encima del límite superior", "Por debajo del límite inferior",
                                         "Entre el límite superior e inferior", "Fuera del límite superior e inferior"};
    m_group = new QButtonGroup(this);
    auto *right = new QVBoxLayout;
    for (int k = 0; k < 4; ++k) {
        m_radios[k] = new QRadioButton(QString::fromUtf8(kinds[k]), this);
        m_group->addButton(m_radios[k], k);
        right->addWidget(m_radios[k]);
    }
    m_inclusiveCheck = new QCheckBox(QStringLiteral("Incluyendo el valor del límite"), this);
    right->addWidget(m_inclusiveCheck);

    auto *grid = new QGridLayout;
    m_upperLabel = new QLabel(QStringLiteral("Límite superior:"), this);
    m_lowerLabel = new QLabel(QStringLiteral("Límite inferior:"), this);
    m_upperEdit = new QLineEdit(this);
    m_lowerEdit = new QLineEdit(this);
    m_upperUnit = new QLabel(this);
    m_lowerUnit = new QLabel(this);
    m_upperUnit->setMinimumWidth(40);
    m_lowerUnit->setMinimumWidth(40);
    grid->addWidget(m_upperLabel, 0, 0);
    grid->addWidget(m_upperEdit, 0, 1);
    grid->addWidget(m_upperUnit, 0, 2);
    grid->addWidget(m_lowerLabel, 1, 0);
    grid->addWidget(m_lowerEdit, 1, 1);
    grid->addWidget(m_lowerUnit, 1, 2);
    right->addLayout(grid);
    right->addStretch(1);

    auto *layout = new QHBoxLayout(this);
    layout->addWidget(m_list, 1);
    layout->addLayout(right);

    // None of these signals is raised by setChecked or setText, so UpdateControls can write to the
    // widgets without calling the handlers again.
    connect(m_group, &QButtonGroup::idClicked, this, [this](int id) { OnRadio(id); });
    connect(m_inclusiveCheck, &QCheckBox::clicked, this, [this] { OnInclusive(); });
    connect(m_upperEdit, &QLineEdit::textEdited, this, [this] { OnEditChange(); });
    connect(m_lowerEdit, &QLineEdit::textEdited, this, [this] { OnEditChange(); });
}

void CPropPageExceptionLevels::showEvent(QShowEvent *event)
{
    if (!m_initialised)
        OnInitDialog();
    QWidget::showEvent(event);
}

void CPropPageExceptionLevels::OnInitDialog()
{
    m_initialised = true;
    m_list->clear();
    for (int r = 0; r < int(m_limits.size()); ++r) {
        auto *item = new QTreeWidgetItem(m_list);
        // The check box is ours to toggle: a click on it is handled as the page's own.
        item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
        RefreshRow(r);
    }
    ShowUnits(0);
    m_currentRow = m_boundRow = -1;
    m_radio = -1;
    m_inclusive = false;
    m_upperText.clear();
    m_lowerText.clear();
    UpdateControls();
    DisableAll();
}

QString CPropPageExceptionLevels::LimitDescription(const ExceptionLimitType &e)
{
    if (!e.Enabled)
        return {};
    QString text;
    switch (e.ExceptionType) {
    case 0: text = Formatted(Str::k2487_Encima, e.UpperLimit); break;
    case 1: text = Formatted(Str::k2488_Debajo, e.LowerLimit); break;
    case 2: text = Formatted(Str::k2489_Dentro, e.UpperLimit, e.LowerLimit); break;
    case 3: text = Formatted(Str::k2490_Fuera, e.UpperLimit, e.LowerLimit); break;
    default: return {};
    }
    if (e.Inclusive)
        text += QStringLiteral(" (") + LoadResString(Str::k108_IncluirLimites) + u')';
    return text;
}

// Tries one to fourteen decimals and keeps the first text that ParseLimit turns back into exactly
// the same double: 0.125 fails with one and two decimals and passes with three.
QString CPropPageExceptionLevels::LimitText(double value)
{
    if (!std::isfinite(value))
        return FormatFixedDecimals(0.0, 1);
    for (int decimals = 1; decimals < 15; ++decimals) {
        const QString text = FormatLocaleText("%.*f", decimals, value);
        double back = 0.0;
        if (ParseLimit(text, back) && back == value)
            return text;
    }
    // Seventeen significant digits identify any double. A value such as 1e-20 ends here, since
    // fourteen decimals show it as zero.
    return FormatLocaleText("%.17g", value);
}

bool CPropPageExceptionLevels::ParseLimit(const QString &text, double &value)
{
    QString t = text.trimmed();
    // The user's decimal comma and the point both read; a group separator does not.
    t.replace(u',', u'.');
    bool ok = false;
    const double v = QLocale::c().toDouble(t, &ok);
    if (!ok || !std::isfinite(v))
        return false;
    // Commit passes the stored limit itself as value, so it may be written only once the text has
    // proved good.
    value = v;
    return true;
}

// Grows the table on demand, since the caller fills m_limits directly. The reference lasts until
// the next growth; LoadRow can hold two because the first call has already made the room.
QString &CPropPageExceptionLevels::Refused(int row, bool upper)
{
    if (m_refused.size() < m_limits.size())
        m_refused.resize(m_limits.size());
    auto &texts = m_refused[size_t(row)];
    return upper ? texts.first : texts.second;
}

void CPropPageExceptionLevels::RefreshRow(int row)
{
    QTreeWidgetItem *item = m_list->topLevelItem(row);
    if (!item || row >= int(m_limits.size()))
        return;
    const ExceptionLimitType &e = m_limits[size_t(row)];
    item->setText(0, e.Label);
    item->setCheckState(0, e.Enabled ? Qt::Checked : Qt::Unchecked);
    item->setText(1, LimitDescription(e));
}

void CPropPageExceptionLevels::ShowUnits(int row)
{
    const QString unit = row >= 0 && row < m_units.size() ? m_units[row] : QString();
    m_upperUnit->setText(unit);
    m_lowerUnit->setText(unit);
}

void CPropPageExceptionLevels::ReadControls()
{
    m_radio = m_group->checkedId();
    m_inclusive = m_inclusiveCheck->isChecked();
    m_upperText = m_upperEdit->text();
    m_lowerText = m_lowerEdit->text();
}

void CPropPageExceptionLevels::UpdateControls()
{
    if (m_radio >= 0 && m_radio < 4) {
        m_radios[m_radio]->setChecked(true);
    } else {
        // An exclusive group does not let its checked button be unchecked, so the rule is lifted
        // while the four are cleared.
        m_group->setExclusive(false);
        for (QRadioButton *radio : m_radios)
            radio->setChecked(false);
        m_group->setExclusive(true);
    }
    m_inclusiveCheck->setChecked(m_inclusive);
    // setText would move the cursor to the end. OnEditChange comes through here at each keystroke,
    // so an equal text is left alone.
    if (m_upperEdit->text() != m_upperText)
        m_upperEdit->setText(m_upperText);
    if (m_lowerEdit->text() != m_lowerText)
        m_lowerEdit->setText(m_lowerText);
}

void CPropPageExceptionLevels::DisableAll()
{
    for (QRadioButton *radio : m_radios)
        radio->setEnabled(false);
    m_inclusiveCheck->setEnabled(false);
    for (QWidget *w : {static_cast<QWidget *>(m_upperEdit), static_cast<QWidget *>(m_lowerEdit),
                       static_cast<QWidget *>(m_upperLabel), static_cast<QWidget *>(m_lowerLabel)})
        w->setEnabled(false);
}

// Follows m_radio, which must be up to date first. Without a kind the widgets are emptied too, so
// a later ReadControls cannot bring old texts back.
void CPropPageExceptionLevels::ApplyEnableRule()
{
    for (QRadioButton *radio : m_radios)
        radio->setEnabled(true);
    m_inclusiveCheck->setEnabled(true);
    if (m_radio < 0) {
        m_upperEdit->setEnabled(false);
        m_lowerEdit->setEnabled(false);
        m_upperLabel->setEnabled(false);
        m_lowerLabel->setEnabled(false);
        m_upperText.clear();
        m_lowerText.clear();
        m_upperEdit->clear();
        m_lowerEdit->clear();
        return;
    }
    // Kind 0 uses just the upper limit and kind 1 just the lower; 2 and 3 use both.
    const bool lower = m_radio != 0;
    const bool upper = m_radio != 1;
    m_lowerEdit->setEnabled(lower);
    m_lowerLabel->setEnabled(lower);
    m_upperEdit->setEnabled(upper);
    m_upperLabel->setEnabled(upper);
}

// Fills the members only; the widgets change at the caller's UpdateControls. A stored kind outside
// 0 to 3 becomes -1.
void CPropPageExceptionLevels::LoadRow(int row)
{
    const ExceptionLimitType &e = m_limits[size_t(row)];
    m_radio = e.ExceptionType >= 0 && e.ExceptionType < 4 ? e.ExceptionType : -1;
    m_inclusive = e.Inclusive != 0;
    // Enough decimals to give the value back, so a row that is only looked at keeps it; a
    // text that was no number comes back as it was typed.
    const QString &upper = Refused(row, true), &lower = Refused(row, false);
    m_upperText = upper.isEmpty() ? LimitText(e.UpperLimit) : upper;
    m_lowerText = lower.isEmpty() ? LimitText(e.LowerLimit) : lower;
}

void CPropPageExceptionLevels::Commit(int row)
{
    if (row < 0 || row >= int(m_limits.size()))
        return;
    ExceptionLimitType &e = m_limits[size_t(row)];
    e.ExceptionType = m_radio;
    e.Inclusive = m_inclusive ? 1 : 0;
    // An empty text leaves the value: a switched-off row keeps its limits. A text that is no
    // number leaves it too, and is kept for OK to name.
    for (const bool upper : {true, false}) {
        const QString &text = upper ? m_upperText : m_lowerText;
        double &value = upper ? e.UpperLimit : e.LowerLimit;
        QString &refused = Refused(row, upper);
        // Dropped first, so a text that has been mended or emptied leaves no old refusal behind
        // for OnOK.
        refused.clear();
        if (!text.isEmpty() && !ParseLimit(text, value))
            refused = text;
    }
    RefreshRow(row);
}

void CPropPageExceptionLevels::OnRowClicked(int row, bool onCheckBox)
{
    if (row < 0 || row >= int(m_limits.size()))
        return;
    ReadControls();
    QTreeWidgetItem *item = m_list->topLevelItem(row);
    if (onCheckBox) {
        m_modified = true;
        m_currentRow = m_boundRow = row;
        ExceptionLimitType &e = m_limits[size_t(row)];
        // Switching off stores kind -1, but the empty texts make Commit leave the values alone. A
        // row with upper limit 50 keeps it, and switching it on again shows 50 with kind 0.
        if (e.Enabled) {
            m_radio = -1;
            m_inclusive = false;
            m_upperText.clear();
            m_lowerText.clear();
            e.Enabled = 0;
            m_list->setCurrentItem(item);
            Commit(row);
            ApplyEnableRule();
        } else {
            // Loaded before Commit, because the members still hold what ReadControls took from the
            // row shown before.
            LoadRow(row);
            e.Enabled = 1;
            m_list->setCurrentItem(item);
            if (m_radio == -1) {
                m_radio = 0;
                e.ExceptionType = 0;
            }
            Commit(row);
            ApplyEnableRule();
        }
    } else {
        // The row being left is saved before LoadRow overwrites the members. On the first click
        // m_boundRow is -1 and nothing is written.
        Commit(m_boundRow);
        m_currentRow = row;
        LoadRow(row);
        m_boundRow = row;
        m_list->setCurrentItem(item);
        if (m_limits[size_t(row)].Enabled) {
            ApplyEnableRule();
        } else {
            m_upperText.clear();
            m_lowerText.clear();
            DisableAll();
        }
    }
    ShowUnits(row);
    UpdateControls();
}

void CPropPageExceptionLevels::OnRadio(int kind)
{
    // Taken before ReadControls replaces m_radio, so a click on the kind already chosen does not
    // count as a change.
    const int before = m_radio;
    ReadControls();
    if (kind != before)
        m_modified = true;
    ApplyEnableRule();
    Commit(m_currentRow);
    UpdateControls();
}

void CPropPageExceptionLevels::OnInclusive()
{
    ReadControls();
    m_modified = true;
    ApplyEnableRule();
    Commit(m_currentRow);
    UpdateControls();
}

// Commits at each keystroke, so the description column follows the typing. A half-typed "-" goes
// to m_refused and the old value stays until the text reads as a number.
void CPropPageExceptionLevels::OnEditChange()
{
    ReadControls();
    m_modified = true;
    Commit(m_currentRow);
    UpdateControls();
}

bool CPropPageExceptionLevels::OnOK()
{
    // A page that was never shown has no input to commit; its limits stand as the caller gave
    // them.
    if (!m_initialised)
        return true;
    ReadControls();
    Commit(m_currentRow);
    for (int row = 0; row < int(m_limits.size()); ++row) {
        const ExceptionLimitType &e = m_limits[size_t(row)];
        if (!e.Enabled || e.ExceptionType < 0 || e.ExceptionType > 3)
            continue;
        // A bad text counts only on a side the kind uses: kind 0 passes with an unreadable lower
        // text. Where both count, lower 20 with upper 10 is refused, while equal limits pass.
        const bool usesUpper = e.ExceptionType != 1, usesLower = e.ExceptionType != 0;
        QString message;
        QLineEdit *field = nullptr;
        if (usesUpper && !Refused(row, true).isEmpty()) {
            message = FormatResString(Str::k3590_LimiteNoValido, {QStringLiteral("límite superior"), e.Label, Refused(row, true)});
            field = m_upperEdit;
        } else if (usesLower && !Refused(row, false).isEmpty()) {
            message = FormatResString(Str::k3590_LimiteNoValido, {QStringLiteral("límite inferior"), e.Label, Refused(row, false)});
            field = m_lowerEdit;
        } else if (usesUpper && usesLower && e.LowerLimit > e.UpperLimit) {
            message = FormatResString(Str::k3591_LimiteNoValido,
                                      {e.Label, LimitText(e.LowerLimit), LimitText(e.UpperLimit)});
            field = m_lowerEdit;
        }
        if (!field)
            continue;
        // LoadRow, called by ShowRow, brings the refused text back into its edit, so selectAll
        // marks it ready to be replaced. The focus is set only after the message box call has
        // returned.
        ShowRow(row);
        emit limitRefused();
        AppMessageBox(message, MB_OK | MB_ICONEXCLAMATION);
        field->setFocus(Qt::OtherFocusReason);
        field->selectAll();
        return false;
    }
    return true;
}

void CPropPageExceptionLevels::ShowRow(int row)
{
    m_currentRow = m_boundRow = row;
    LoadRow(row);
    m_list->setCurrentItem(m_list->topLevelItem(row));
    ApplyEnableRule();
    ShowUnits(row);
    UpdateControls();
}

// Returning true keeps the press from the tree, which would otherwise select by itself;
// OnRowClicked sets the current item instead. A double click is one more click, so two quick
// clicks on a box toggle it twice.
bool CPropPageExceptionLevels::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_list->viewport()
        && (event->type() == QEvent::MouseButtonPress || event->type() == QEvent::MouseButtonDblClick)) {
        auto *mouse = static_cast<QMouseEvent *>(event);
        const QPoint pos = mouse->position().toPoint();
        QTreeWidgetItem *item = m_list->itemAt(pos);
        if (!item)
            return true;
        const QRect rect = m_list->visualItemRect(item);
        // The box area is the style's indicator width plus 8 pixels: with an indicator of 13, the
        // first 21 pixels of the row count as the box.
        const int indicator = m_list->style()->pixelMetric(QStyle::PM_IndicatorWidth, nullptr, m_list) + 8;
        const bool onCheck = m_list->columnAt(pos.x()) == 0 && pos.x() - rect.left() < indicator;
        OnRowClicked(m_list->indexOfTopLevelItem(item), onCheck);
        return true;
    }
    return QWidget::eventFilter(watched, event);
}
