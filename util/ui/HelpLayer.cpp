#include "util/ui/HelpLayer.h"

#include <QApplication>
#include <QFile>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QKeySequence>
#include <QPointer>
#include <QShortcut>
#include <QStyle>
#include <QTabWidget>
#include <QTextBrowser>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWizard>

#include <algorithm>
#include <iterator>

static void InitHelpResource() { Q_INIT_RESOURCE(help); }

namespace {

constexpr const char *kContextProperty = "tsrHelpContext";

HelpOpener g_opener;

QString PagePath(int contextId)
{
    InitHelpResource();
    if (contextId == 0)
        return QStringLiteral(":/help/index.html");
    return QStringLiteral(":/help/context-%1.html").arg(uint(contextId), 0, 16);
}

// Beside a modal dialog the help window is a dialog of that dialog's, so that the dialog does not
// block it, and it is kept above: window managers raise a modal dialog over every other window of
// its program when it is clicked, its own dialogs included (openbox does).
Qt::WindowFlags KindBeside(const QWidget *owner)
{
    return owner && owner->isModal() ? Qt::Dialog | Qt::WindowStaysOnTopHint : Qt::WindowFlags(Qt::Window);
}

// The browser with the contents and the history buttons above it.
class CHelpWindow : public QWidget
{
public:
    explicit CHelpWindow(QWidget *owner) : QWidget(owner, KindBeside(owner))
    {
        setObjectName(QStringLiteral("helpwindow"));
        setAttribute(Qt::WA_DeleteOnClose);
        setWindowTitle(QStringLiteral("Ayuda del Panel de control del Tessaro® II"));
        resize(640, 520);
        m_browser = new QTextBrowser(this);
        m_browser->setObjectName(QStringLiteral("helpbrowser"));
        m_browser->setOpenExternalLinks(true);
        auto *back = Button(QStringLiteral("go-previous"), QStyle::SP_ArrowBack, QStringLiteral("Atrás"));
        auto *forward = Button(QStringLiteral("go-next"), QStyle::SP_ArrowForward, QStringLiteral("Adelante"));
        auto *contents = Button(QStringLiteral("go-home"), QStyle::SP_DirHomeIcon, QStringLiteral("Índice"));
        contents->setObjectName(QStringLiteral("helpcontents"));
        contents->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
        back->setEnabled(false);
        forward->setEnabled(false);
        connect(back, &QToolButton::clicked, m_browser, &QTextBrowser::backward);
        connect(forward, &QToolButton::clicked, m_browser, &QTextBrowser::forward);
        connect(contents, &QToolButton::clicked, this, [this] { Show(HelpContextUrl(0)); });
        connect(m_browser, &QTextBrowser::backwardAvailable, back, &QToolButton::setEnabled);
        connect(m_browser, &QTextBrowser::forwardAvailable, forward, &QToolButton::setEnabled);
        auto *bar = new QHBoxLayout;
        bar->addWidget(back);
        bar->addWidget(forward);
        bar->addWidget(contents);
        bar->addStretch(1);
        auto *top = new QVBoxLayout(this);
        top->addLayout(bar);
        top->addWidget(m_browser, 1);
        if (owner)
            owner->installEventFilter(this);
    }

    void Show(const QUrl &url)
    {
        if (m_browser->source() != url)
            m_browser->setSource(url);
        show();
        raise();
        activateWindow();
    }
    QTextBrowser *Browser() const { return m_browser; }

    // Moves the window, as it is, to another owner.
    void Attach(QWidget *owner)
    {
        if (owner == this || owner == parentWidget())
            return;
        if (parentWidget())
            parentWidget()->removeEventFilter(this);
        const bool shown = isVisible();
        const QRect place = geometry();
        setParent(owner, KindBeside(owner));
        if (owner)
            owner->installEventFilter(this);
        if (shown) {
            setGeometry(place);
            show();
        }
    }

protected:
    bool event(QEvent *e) override
    {
        // A modal dialog opened while the help is shown would leave it unreachable behind it:
        // it moves to that dialog (once the dialog has finished blocking the other windows).
        if (e->type() == QEvent::WindowBlocked)
            QTimer::singleShot(0, this, [this] {
                if (QWidget *modal = QApplication::activeModalWidget(); modal && isVisible())
                    Attach(modal);
            });
        return QWidget::event(e);
    }
    bool eventFilter(QObject *watched, QEvent *e) override
    {
        // The modal dialog it belongs to closing would take the help with it: it stays, beside
        // the window below.
        if (e->type() == QEvent::Hide && watched == parentWidget() && parentWidget()->isModal() && isVisible()) {
            QWidget *owner = parentWidget();
            QWidget *next = QApplication::activeModalWidget();
            if (!next || next == owner)
                next = owner->parentWidget() ? owner->parentWidget()->window() : nullptr;
            if (next)
                Attach(next);
        }
        return QWidget::eventFilter(watched, e);
    }

private:
    QToolButton *Button(const QString &themeName, QStyle::StandardPixmap standard, const QString &text)
    {
        auto *b = new QToolButton(this);
        QIcon icon = QIcon::fromTheme(themeName);
        b->setIcon(icon.isNull() ? style()->standardIcon(standard) : icon);
        b->setText(text);
        b->setToolTip(text);
        b->setAutoRaise(true);
        return b;
    }

    QTextBrowser *m_browser;
};

QPointer<CHelpWindow> g_window;

bool ShowInHelpWindow(const QUrl &url)
{
    // A modal dialog blocks every window but its own: the help window then belongs to it.
    QWidget *modal = QApplication::activeModalWidget();
    if (modal == g_window)
        modal = nullptr;
    QWidget *owner = modal;
    if (!owner) {
        owner = QApplication::activeWindow();
        if (g_window && owner == g_window)
            owner = g_window->parentWidget();
    }
    if (!g_window)
        g_window = new CHelpWindow(owner);
    else if (modal)
        g_window->Attach(modal);
    g_window->Show(url);
    return true;
}

// F1 in the dialogs Qt makes itself, which have no help key of their own.
class CStockDialogHelp : public QObject
{
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject *watched, QEvent *e) override
    {
        if (e->type() != QEvent::KeyPress || static_cast<QKeyEvent *>(e)->key() != Qt::Key_F1
            || static_cast<QKeyEvent *>(e)->modifiers() != Qt::NoModifier || !watched->isWidgetType())
            return false;
        QWidget *window = static_cast<QWidget *>(watched)->window();
        static const char *const kStock[] = {"QFileDialog", "QColorDialog", "QFontDialog", "QInputDialog",
                                             "QPageSetupDialog", "QAbstractPrintDialog", "QPrintPreviewDialog"};
        const bool stock = std::any_of(std::begin(kStock), std::end(kStock), [window](const char *name) { return window->inherits(name); });
        if (!stock || window->findChild<QShortcut *>(QStringLiteral("helpkey"), Qt::FindDirectChildrenOnly))
            return false;
        OpenHelpContext(window->property(kContextProperty).toInt());
        return true;
    }
};

} // namespace

void SetHelpOpener(HelpOpener opener) { g_opener = std::move(opener); }

bool HasHelpPage(int contextId) { return QFile::exists(PagePath(contextId)); }

QUrl HelpContextUrl(int contextId)
{
    const QString page = HasHelpPage(contextId) ? PagePath(contextId) : PagePath(0);
    return QUrl(QStringLiteral("qrc") + page);
}

bool OpenHelpContext(int contextId)
{
    const QUrl url = HelpContextUrl(contextId);
    return g_opener ? g_opener(url) : ShowInHelpWindow(url);
}

bool OpenHelpContents() { return OpenHelpContext(0); }

void SetHelpContext(QWidget *widget, int contextId) { widget->setProperty(kContextProperty, contextId); }

int HelpContextOf(QWidget *window)
{
    const auto own = [](const QWidget *w) { return w ? w->property(kContextProperty).toInt() : 0; };
    QWidget *w = QApplication::focusWidget();
    // A field of a page the wizard has just hidden may keep the focus: it is not what is shown.
    if (!w || !window->isAncestorOf(w) || !w->isVisibleTo(window))
        w = window;
    for (; w && w != window; w = w->parentWidget()) {
        if (const int context = own(w))
            return context;
        // Focus on a sheet's tabs: the page shown.
        if (auto *tabs = qobject_cast<QTabWidget *>(w); tabs && own(tabs->currentWidget()))
            return own(tabs->currentWidget());
    }
    // Focus on the window's own buttons: the page it shows, else the window's context.
    if (auto *wizard = qobject_cast<QWizard *>(window); wizard && own(wizard->currentPage()))
        return own(wizard->currentPage());
    if (auto *tabs = window->findChild<QTabWidget *>(); tabs && own(tabs->currentWidget()))
        return own(tabs->currentWidget());
    return own(window);
}

void InstallHelpKey(QWidget *window, int windowContext)
{
    SetHelpContext(window, windowContext);
    auto *key = new QShortcut(QKeySequence(Qt::Key_F1), window);
    key->setObjectName(QStringLiteral("helpkey"));
    // A window answers whether or not anything in it has the focus: after a wizard's page
    // changes, or a focused button went, nothing may have it.
    key->setContext(window->isWindow() ? Qt::WindowShortcut : Qt::WidgetWithChildrenShortcut);
    QObject::connect(key, &QShortcut::activated, window, [window] { OpenHelpContext(HelpContextOf(window)); });
}

void InstallStockDialogHelp()
{
    static QPointer<CStockDialogHelp> filter;
    if (!filter && qApp) {
        filter = new CStockDialogHelp(qApp);
        qApp->installEventFilter(filter);
    }
}

QWidget *HelpWindow() { return g_window; }
QTextBrowser *HelpBrowser() { return g_window ? g_window->Browser() : nullptr; }
