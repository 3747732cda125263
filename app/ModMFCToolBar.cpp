#include "app/ModMFCToolBar.h"

#include "res/FrameResources.h"
#include "util/AppProfile.h"
#include "util/ResString.h"
#include "util/ui/HelpLayer.h"
#include "util/ui/ThemeIcons.h"

#include <QAction>
#include <QApplication>
#include <QDialogButtonBox>
#include <QListWidget>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

#include <algorithm>
#include <map>

// ---------------------------------------------------------------------------------------------
// Menu bar.

void CModMFCMenuBar::mousePressEvent(QMouseEvent *event)
{
    if (!actionAt(event->position().toPoint())) {
        event->ignore();
        return;
    }
    QMenuBar::mousePressEvent(event);
}

void CModMFCMenuBar::mouseDoubleClickEvent(QMouseEvent *event)
{
    if (!actionAt(event->position().toPoint())) {
        event->ignore();
        return;
    }
    QMenuBar::mouseDoubleClickEvent(event);
}

// ---------------------------------------------------------------------------------------------
// Toolbar.

namespace {

const QString kButtons = QStringLiteral("Buttons");
const QString kOriginalItems = QStringLiteral("OriginalItems");

QString JoinIds(const QList<int> &ids)
{
    QStringList parts;
    for (int id : ids)
        parts << QString::number(id);
    return parts.join(u',');
}

QList<int> SplitIds(const QString &text)
{
    QList<int> ids;
    for (const QString &part : text.split(u',', Qt::SkipEmptyParts))
        ids << part.trimmed().toInt();
    return ids;
}

QPixmap Canvas()
{
    QPixmap pixmap(32, 32);
    pixmap.fill(Qt::transparent);
    return pixmap;
}

// A magnifier with a sign in its glass, for the zoom commands.
QIcon Magnifier(const QString &sign)
{
    QPixmap pixmap = Canvas();
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing, true);
    p.setPen(QPen(QColor(0x50, 0x50, 0x50), 4, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(20, 20), QPointF(28, 28));
    p.setPen(QPen(QColor(0x30, 0x30, 0x30), 2));
    p.setBrush(QColor(0xE8, 0xF0, 0xFF));
    p.drawEllipse(QRectF(3, 3, 19, 19));
    QFont f = p.font();
    f.setPixelSize(12);
    f.setBold(true);
    p.setFont(f);
    p.drawText(QRectF(3, 3, 19, 19), Qt::AlignCenter, sign);
    return QIcon(pixmap);
}

// A tile with a short sign, for the commands the style has no picture of.
QIcon Tile(const QString &sign, const QColor &color)
{
    QPixmap pixmap = Canvas();
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing, true);
    p.setPen(color.darker(150));
    p.setBrush(color);
    p.drawRoundedRect(QRectF(2.5, 2.5, 27, 27), 4, 4);
    QFont f = p.font();
    f.setPixelSize(sign.size() > 2 ? 10 : 15);
    f.setBold(true);
    p.setFont(f);
    p.setPen(Qt::white);
    p.drawText(QRectF(2, 2, 28, 28), Qt::AlignCenter, sign);
    return QIcon(pixmap);
}

// Pictures for a system without any icon theme.
QIcon PaintedCommandIcon(int id)
{
    QStyle *s = QApplication::style();
    const QColor blue(0x30, 0x60, 0xB0), green(0x30, 0x90, 0x50), red(0xB0, 0x30, 0x30), grey(0x70, 0x70, 0x70);
    switch (id) {
    case 57601: return s->standardIcon(QStyle::SP_DialogOpenButton);
    case 57603: return s->standardIcon(QStyle::SP_DialogSaveButton);
    case 172: return s->standardIcon(QStyle::SP_DialogCloseButton);
    case 57604: return s->standardIcon(QStyle::SP_DriveFDIcon);
    case 57609: return s->standardIcon(QStyle::SP_FileDialogContentsView);
    case 146: return s->standardIcon(QStyle::SP_FileDialogInfoView);
    case 150: return s->standardIcon(QStyle::SP_BrowserReload);
    case 152: return s->standardIcon(QStyle::SP_BrowserStop);
    case 1042: return s->standardIcon(QStyle::SP_TrashIcon);
    case 157: return s->standardIcon(QStyle::SP_MessageBoxInformation);
    case 170: return s->standardIcon(QStyle::SP_ArrowBack);
    case 171: return s->standardIcon(QStyle::SP_ArrowForward);
    case 57667: return s->standardIcon(QStyle::SP_DialogHelpButton);
    case 57664: return s->standardIcon(QStyle::SP_MessageBoxQuestion);
    case 163: return Magnifier(QString());
    case 164: return Magnifier(QStringLiteral("<"));
    case 165: return Magnifier(QStringLiteral("+"));
    case 166: return Magnifier(QStringLiteral("−"));
    case 167: return Magnifier(QStringLiteral("="));
    case 168: return Magnifier(QStringLiteral("↔"));
    case 142: return Tile(QStringLiteral("Q"), blue);
    case 143: return Tile(QStringLiteral("XLS"), green);
    case 32792: return Tile(QStringLiteral("W"), blue);
    case 151: return Tile(QStringLiteral("+"), green);
    case 149: return Tile(QStringLiteral("−"), red);
    case 155: return Tile(QStringLiteral("●"), red);
    case 161: return Tile(QStringLiteral("?"), blue);
    case 162: return Tile(QStringLiteral("↑"), green);
    default: return Tile(QStringLiteral("…"), grey);
    }
}

} // namespace

const QList<int> &CModMFCToolBar::HiddenCommands()
{
    static const QList<int> hidden = {126, 143, 144, 146, 148, 150, 152, 157, 158, 161,
                                      162, 172, 175, 177, 1042, 57604, 57606, 57664, 57667};
    return hidden;
}

QIcon CModMFCToolBar::CommandIcon(int id)
{
    // The freedesktop name of each command's picture; painted only where no theme has one.
    static const std::map<int, const char *> names = {
        {57601, "document-open"},     {57603, "document-save"},          {172, "document-close"},
        {57604, "document-save-as"},  {142, "office-report"},            {143, "x-office-spreadsheet"},
        {32792, "x-office-document"}, {57607, "document-print"},         {57609, "document-print-preview"},
        {57606, "printer"},           {144, "x-office-address-book"},    {146, "document-properties"},
        {151, "list-add"},            {149, "list-remove"},              {150, "network-connect"},
        {152, "network-disconnect"},  {153, "configure"},                {148, "clock"},
        {155, "media-record"},        {1042, "edit-delete"},             {157, "dialog-information"},
        {163, "zoom-select"},         {164, "zoom-previous"},            {165, "zoom-in"},
        {166, "zoom-out"},            {167, "zoom-fit-best"},            {168, "zoom-fit-width"},
        {170, "go-previous"},         {171, "go-next"},                  {126, "configure-toolbars"},
        {158, "color-management"},    {175, "template"},                 {160, "preferences-other"},
        {57667, "help-contents"},     {161, "documentation"},            {162, "system-software-update"},
        {57634, "edit-copy"},         {57664, "help-about"},
    };
    const auto it = names.find(id);
    if (it == names.end())
        return QIcon();
    return ThemeIcon(QString::fromLatin1(it->second), [id] { return PaintedCommandIcon(id); });
}

CModMFCToolBar::CModMFCToolBar(const QString &title, std::function<QAction *(int)> actionOf, QWidget *parent)
    : QToolBar(title, parent), m_actionOf(std::move(actionOf))
{
    setObjectName(QStringLiteral("toolbar140"));
    setMovable(false);
    setIconSize(QSize(32, 32));
    setToolButtonStyle(Qt::ToolButtonIconOnly);
    m_buttons = ResourceButtons();
    Rebuild();
}

QList<int> CModMFCToolBar::ResourceButtons() { return FrameResources::ToolBar(kResourceId); }

QString CModMFCToolBar::StateSection()
{
    return QStringLiteral("Workspace/MFCToolBars/MFCToolBar-%1").arg(kResourceId);
}

void CModMFCToolBar::Rebuild()
{
    clear();
    bool separatorDue = false;
    for (int id : m_buttons) {
        if (id == 0) {
            // A group whose buttons all went leaves no second separator.
            separatorDue = !actions().isEmpty();
            continue;
        }
        QAction *action = m_actionOf ? m_actionOf(id) : nullptr;
        if (!action)
            continue;
        if (separatorDue)
            addSeparator();
        separatorDue = false;
        addAction(action);
    }
}

void CModMFCToolBar::SetButtons(const QList<int> &buttons)
{
    m_buttons = buttons;
    Rebuild();
}

QList<int> CModMFCToolBar::VisibleCommands() const
{
    QList<int> ids;
    for (QAction *action : actions())
        if (!action->isSeparator())
            ids << action->data().toInt();
    return ids;
}

void CModMFCToolBar::SetTextLabels(bool on)
{
    m_bTextLabels = on;
    setToolButtonStyle(on ? Qt::ToolButtonTextUnderIcon : Qt::ToolButtonIconOnly);
}

void CModMFCToolBar::RemoveHiddenButtons()
{
    QList<int> kept;
    for (int id : m_buttons)
        if (!HiddenCommands().contains(id))
            kept << id;
    m_buttons = kept;
    Rebuild();
    SetTextLabels(TsrProfile().DistType() == 2);
    setIconSize(QSize(32, 32));
}

void CModMFCToolBar::ReloadToolBar()
{
    m_buttons = ResourceButtons();
    RemoveHiddenButtons();
}

bool CModMFCToolBar::LoadState()
{
    const QString section = StateSection();
    CAppProfile &profile = TsrProfile();
    m_bStateLoaded = profile.HasEntry(section, kButtons) && profile.HasEntry(section, kOriginalItems);
    if (!m_bStateLoaded)
        return false;
    // Only buttons of the resource come back, whatever the file says.
    const QList<int> resource = ResourceButtons();
    QList<int> buttons;
    for (int id : SplitIds(profile.GetProfileString(section, kButtons)))
        if (id == 0 || resource.contains(id))
            buttons << id;
    m_buttons = buttons;
    Rebuild();
    SetTextLabels(TsrProfile().DistType() == 2);
    return true;
}

void CModMFCToolBar::SaveState() const
{
    const QString section = StateSection();
    TsrProfile().WriteProfileString(section, kButtons, JoinIds(m_buttons));
    TsrProfile().WriteProfileString(section, kOriginalItems, JoinIds(ResourceButtons()));
}

bool CModMFCToolBar::ResetButtons()
{
    if (m_bStateLoaded)
        return false;
    RemoveHiddenButtons();
    updateGeometry();
    if (parentWidget())
        parentWidget()->update();
    m_bStateLoaded = true;
    // The trimmed bar is what the next run finds; from then on the user's changes win.
    SaveState();
    return true;
}

// ---------------------------------------------------------------------------------------------
// Customisation.

CToolbarCustomizeDlg::CToolbarCustomizeDlg(CModMFCToolBar *bar, QWidget *parent) : QDialog(parent), m_bar(bar)
{
    setObjectName(QStringLiteral("toolbarcustomize"));
    setWindowTitle(LoadResString(Str::k125_PersonalizarBarraHerramientas));
    InstallHelpKey(this, kHelpContext);
    auto *layout = new QVBoxLayout(this);
    m_list = new QListWidget(this);
    m_list->setIconSize(QSize(24, 24));
    layout->addWidget(m_list);
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::RestoreDefaults | QDialogButtonBox::Close, this);
    layout->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::close);
    connect(buttons->button(QDialogButtonBox::RestoreDefaults), &QPushButton::clicked, this,
            &CToolbarCustomizeDlg::RestoreDefaults);
    for (int id : CModMFCToolBar::ResourceButtons()) {
        if (id == 0)
            continue;
        const QStringList tip = LoadResString(unsigned(id)).split(u'\n');
        auto *item = new QListWidgetItem(CModMFCToolBar::CommandIcon(id), tip.value(1, tip.value(0)), m_list);
        item->setData(Qt::UserRole, id);
        item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsUserCheckable);
    }
    connect(m_list, &QListWidget::itemChanged, this, [this] { Apply(); });
    Refresh();
    resize(440, 560);
}

void CToolbarCustomizeDlg::Refresh()
{
    if (!m_bar)
        return;
    m_filling = true;
    const QList<int> &shown = m_bar->Buttons();
    for (int i = 0; i < m_list->count(); ++i) {
        QListWidgetItem *item = m_list->item(i);
        item->setCheckState(shown.contains(item->data(Qt::UserRole).toInt()) ? Qt::Checked : Qt::Unchecked);
    }
    m_filling = false;
}

void CToolbarCustomizeDlg::Apply()
{
    if (m_filling || !m_bar)
        return;
    QList<int> checked;
    for (int i = 0; i < m_list->count(); ++i)
        if (m_list->item(i)->checkState() == Qt::Checked)
            checked << m_list->item(i)->data(Qt::UserRole).toInt();
    // The resource's order and separators, with the checked buttons.
    QList<int> buttons;
    for (int id : CModMFCToolBar::ResourceButtons())
        if (id == 0 || checked.contains(id))
            buttons << id;
    m_bar->SetButtons(buttons);
    m_bar->SaveState();
}

void CToolbarCustomizeDlg::RestoreDefaults()
{
    if (!m_bar)
        return;
    m_bar->ReloadToolBar();
    m_bar->SaveState();
    Refresh();
}
