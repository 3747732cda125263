/*
 * Turns a window into a captioned PNG and a list of text faults. Shoot shows the window, lets the
 * event loop run, grabs it, and only then measures it, because Check compares size hints with the
 * geometry the layouts have settled on. The help checks follow: the page's text is searched for
 * the captions of the visible controls, and for a dialog F1 is really pressed and the page it asks
 * for is caught. Results gather in the shooter's lists over successive calls, with the picture's
 * name in front of a fault, while the static checks return theirs and touch no member.
 */
#include "tools/screenshots/Shooter.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QTest>
#include <QUrl>
#include <QElapsedTimer>
#include <QLabel>
#include <QPainter>
#include <QPixmap>
#include <QFile>
#include <QFileInfo>
#include <QGroupBox>
#include <QTextDocument>
#include "util/ui/HelpLayer.h"
#include <QScrollArea>
#include <QScrollBar>
#include <QThread>
#include <QTreeView>
#include <QWidget>

#include <algorithm>

namespace {

// Names a widget as class, object name and text, for example QLabel#status "one\ntwo"; line breaks
// are written out so that a fault stays on one line.
QString Describe(const QWidget *w, const QString &text)
{
    const QString name = w->objectName().isEmpty() ? QString() : QStringLiteral("#") + w->objectName();
    return QStringLiteral("%1%2 \"%3\"").arg(QString::fromLatin1(w->metaObject()->className()), name,
                                             QString(text).replace(QLatin1Char('\n'), QStringLiteral("\\n")));
}

QString SizeText(const QSize &s) { return QStringLiteral("%1x%2").arg(s.width()).arg(s.height()); }

// A part of the window the user can scroll to: inside a scroll area, or in a widget that shows
// a horizontal scroll bar of its own.
bool Scrollable(const QWidget *w)
{
    // Item views derive from QAbstractScrollArea too, so a label inside a tree or list counts as
    // reachable.
    if (qobject_cast<const QAbstractScrollArea *>(w))
        return true;
    for (const QScrollBar *bar : w->findChildren<QScrollBar *>(Qt::FindDirectChildrenOnly))
        if (bar->orientation() == Qt::Horizontal && bar->isVisible())
            return true;
    return false;
}

// How many pixels of w's width its ancestors up to window let the user see; -1 when one of
// them scrolls (the rest is reachable).
int VisibleWidth(const QWidget *w, const QWidget *window)
{
    // Works in the window's coordinates and cuts the rectangle by one ancestor after another. A
    // label 200 px wide at x = 50 in a parent that ends at x = 180 keeps 130 px.
    QRect visible(w->mapTo(window, QPoint(0, 0)), w->size());
    for (const QWidget *p = w->parentWidget(); p; p = p->parentWidget()) {
        if (Scrollable(p))
            return -1;
        visible &= QRect(p == window ? QPoint(0, 0) : p->mapTo(window, QPoint(0, 0)), p->size());
        if (p == window)
            break;
    }
    return std::max(0, visible.width());
}

// An item view shows the whole text of a cut cell when the pointer rests on it.
bool ShowsWholeTextOnHover(const QWidget *view) { return view->property("tsrWholeTextTips").toBool(); }

} // namespace

// Runs the loop at least once, even for 0 ms, and may overrun ms by the time a handler takes. The
// short sleep keeps the wait from using a whole processor.
void Settle(int ms)
{
    QElapsedTimer t;
    t.start();
    do {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(2);
    } while (t.elapsed() < ms);
}

// Making "." inside the folder creates the folder itself with its parents. A failure goes
// unnoticed here and surfaces in Shoot as a picture that cannot be written.
CShooter::CShooter(const QString &folder) : m_folder(folder)
{
    m_folder.mkpath(QStringLiteral("."));
}

QStringList CShooter::Check(QWidget *window, int *checked)
{
    QStringList faults;
    const QSize size = window->size();
    const QString title = window->windowTitle();
    // A 980 px wide view leaves its title 980 - 140 = 840 px, a dialog of the same width 910 px.
    const int chrome = window->windowType() == Qt::Dialog ? kDialogTitleChrome : kTitleChrome;
    if (!title.isEmpty() && window->fontMetrics().horizontalAdvance(title) > size.width() - chrome)
        faults << QStringLiteral("title \"%1\" does not fit the window's %2 px").arg(title).arg(size.width());
    if (size.width() > kScreenWidth || size.height() > kScreenHeight)
        faults << QStringLiteral("window %1 is larger than the screen's %2")
                      .arg(SizeText(size), SizeText(QSize(kScreenWidth, kScreenHeight)));
    int looked = 0;
    for (QWidget *w : window->findChildren<QWidget *>()) {
        // Asks whether the widget would show if the window did, which leaves out controls on the
        // hidden pages of a tab or wizard.
        if (!w->isVisibleTo(window))
            continue;
        if (auto *label = qobject_cast<QLabel *>(w)) {
            if (label->text().isEmpty())
                continue;
            ++looked;
            const QSize has = label->size();
            if (label->wordWrap()) {
                // A wrapped text needs its height at the width it has.
                const int need = label->heightForWidth(has.width());
                // A wrapped label is judged by height alone; the checks below for width and for a
                // closing ellipsis are for single-line labels.
                if (need > has.height())
                    faults << QStringLiteral("%1 needs %2 px of height, has %3")
                                  .arg(Describe(label, label->text())).arg(need).arg(has.height());
                continue;
            }
            const QSize want = label->sizeHint();
            if (want.width() > has.width() || want.height() > has.height())
                faults << QStringLiteral("%1 wants %2, has %3").arg(Describe(label, label->text()), SizeText(want), SizeText(has));
            // Wide enough itself, but cut off by what holds it.
            const int seen = VisibleWidth(label, window);
            // Compares the text's wish, not the label's own width, with what is seen: a 150 px
            // text in a parent that ends after 100 px is a fault although the label itself is wide
            // enough. -1 means the user can scroll to the rest.
            if (seen >= 0 && want.width() > seen)
                faults << QStringLiteral("%1 needs %2 px, its window shows %3").arg(Describe(label, label->text())).arg(want.width()).arg(seen);
            // Shortened on purpose: the whole text must be a tooltip away.
            if (label->text().endsWith(QChar(0x2026)) && label->toolTip().isEmpty())
                faults << QStringLiteral("%1 is shortened without a tooltip of its whole text").arg(Describe(label, label->text()));
        } else if (auto *tree = qobject_cast<QTreeView *>(w)) {
            // A cell's text is cut when its column is narrower than the column's texts need.
            const auto *view = static_cast<const QAbstractItemView *>(tree);
            const int columns = tree->model() ? tree->model()->columnCount() : 0;
            for (int c = 0; c < columns; ++c) {
                if (tree->isColumnHidden(c))
                    continue;
                ++looked;
                // Called through the base class because QTreeView makes its own override
                // protected.
                const int need = view->sizeHintForColumn(c);
                if (need > tree->columnWidth(c) && !ShowsWholeTextOnHover(tree))
                    faults << QStringLiteral("%1 column %2 needs %3 px, has %4")
                                  .arg(Describe(tree, QString())).arg(c).arg(need).arg(tree->columnWidth(c));
            }
        } else if (auto *button = qobject_cast<QAbstractButton *>(w)) {
            if (button->text().isEmpty())
                continue;
            ++looked;
            const QSize want = button->sizeHint();
            const QSize has = button->size();
            if (want.width() > has.width() || want.height() > has.height())
                faults << QStringLiteral("%1 wants %2, has %3").arg(Describe(button, button->text()), SizeText(want), SizeText(has));
        }
    }
    // Added to the caller's count, not stored over it, so that Shoot can keep one total for all
    // its windows.
    if (checked)
        *checked += looked;
    return faults;
}

// "&Guardar como..." becomes "Guardar como" and "R&&D:" becomes "R&D". The doubled ampersand is
// parked as character 1 while the single ones are removed. The endings are tried once each in the
// listed order, so "Nombre:..." loses both but "Nombre...:" only its colon.
QString CShooter::ControlName(const QString &caption)
{
    QString name = caption;
    name.replace(QLatin1String("&&"), QString(QChar(0x1)));
    name.remove(u'&');
    name.replace(QChar(0x1), u'&');
    name = name.trimmed();
    for (const QString &tail : {QStringLiteral("..."), QString(QChar(0x2026)), QStringLiteral(":")})
        if (name.endsWith(tail))
            name.chop(tail.size());
    return name.trimmed();
}

QStringList CShooter::CheckHelp(QWidget *window, int helpContext)
{
    QStringList faults;
    // The file name carries the context in lower-case hexadecimal: 0x20000 + 352 gives
    // context-20160.html.
    const QString path = QStringLiteral(":/help/context-%1.html").arg(uint(helpContext), 0, 16);
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {QStringLiteral("help context %1 has no page").arg(helpContext, 0, 16)};
    QTextDocument html;
    html.setHtml(QString::fromUtf8(file.readAll()));
    // Runs of white space become one space, so a caption broken over two lines of the page is
    // still found.
    const QString text = html.toPlainText().simplified();
    const QString page = QFileInfo(path).fileName();
    if (!text.contains(QStringLiteral("Si algo falla")))
        faults << QStringLiteral("%1 does not say what to do when something fails").arg(page);
    QStringList names;
    for (QWidget *w : window->findChildren<QWidget *>()) {
        if (!w->isVisibleTo(window))
            continue;
        QString caption;
        if (auto *button = qobject_cast<QAbstractButton *>(w))
            caption = button->text();
        else if (auto *group = qobject_cast<QGroupBox *>(w))
            caption = group->title();
        // A widget that is neither a button nor a group box has an empty caption here and drops
        // out at the letter test below.
        const QString name = ControlName(caption);
        // The help button opens this very page; symbols, numbers and colour swatches are
        // values, not names.
        const bool named = std::any_of(name.begin(), name.end(), [](QChar c) { return c.isLetter(); });
        if (!named || name.startsWith(u'#') || name == QLatin1String("Ayuda") || names.contains(name))
            continue;
        names << name;
        if (!text.contains(name, Qt::CaseInsensitive))
            faults << QStringLiteral("%1 does not name the control \"%2\"").arg(page, name);
    }
    return faults;
}

// A resource URL's path, such as /help/x.html, becomes a resource file name once the colon stands
// before it. A page that cannot be opened gives an empty title.
QString CShooter::PageTitle(const QUrl &page)
{
    QFile file(QLatin1Char(':') + page.path());
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    QTextDocument html;
    html.setHtml(QString::fromUtf8(file.readAll()));
    return html.metaInformation(QTextDocument::DocumentTitle);
}

QStringList CShooter::CheckHelpKey(QWidget *window, int helpContext, QUrl *openedPage)
{
    // Activation arrives as an event, so the loop must run until the window is active; after two
    // seconds the check gives up without touching *openedPage.
    window->activateWindow();
    QElapsedTimer t;
    t.start();
    while (QApplication::activeWindow() != window && t.elapsed() < 2000)
        Settle(10);
    if (QApplication::activeWindow() != window)
        return {QStringLiteral("cannot be made the active window for F1")};
    QList<QUrl> opened;
    // The opener writes into a local list by reference, so it has to be taken out again before
    // this method returns.
    SetHelpOpener([&opened](const QUrl &url) {
        opened << url;
        return true;
    });
    // As the user presses it: on whatever has the focus, or on the window when nothing has.
    QWidget *focus = QApplication::focusWidget();
    QTest::keyClick(focus && window->isAncestorOf(focus) ? focus : window, Qt::Key_F1);
    Settle(10);
    SetHelpOpener({});
    // Filled before the page is judged, so the caller learns what F1 opened even when that is a
    // fault; an empty URL means nothing opened.
    if (openedPage)
        *openedPage = opened.isEmpty() ? QUrl() : opened.first();
    const QUrl want = HelpContextUrl(helpContext);
    if (opened.isEmpty())
        return {QStringLiteral("F1 opens no help (%1 has the focus)")
                    .arg(focus ? QString::fromLatin1(focus->metaObject()->className()) : QStringLiteral("nothing"))};
    if (opened.size() > 1 || opened.first() != want)
        return {QStringLiteral("F1 opens %1, not %2").arg(opened.first().toString(), want.toString())};
    return {};
}

// The result tells only whether the file was written; text and help faults go to Faults(), and
// they are looked for even when saving failed.
bool CShooter::Shoot(QWidget *window, const QString &name, int helpContext)
{
    if (!window->isVisible())
        window->show();
    Settle();
    const QPixmap client = window->grab();
    // The offscreen platform draws no frame: a plain title bar shows the caption the user reads.
    const QFontMetrics fm(window->font());
    const int bar = fm.height() + 12;
    QPixmap picture(client.width(), client.height() + bar);
    picture.fill(QColor(0xD8, 0xD8, 0xD8));
    {
        // The inner block ends the painter before the pixmap is saved.
        QPainter p(&picture);
        p.setFont(window->font());
        p.setPen(Qt::black);
        // The caption gets the same room that Check allows a main window: a client 150 px wide
        // leaves it 10 px, and a narrower one than 140 px leaves none.
        const QRect text(8, 0, std::max(0, client.width() - kTitleChrome), bar);
        p.drawText(text, Qt::AlignLeft | Qt::AlignVCenter, fm.elidedText(window->windowTitle(), Qt::ElideRight, text.width()));
        p.drawPixmap(0, bar, client);
    }
    const QString file = m_folder.filePath(name + QStringLiteral(".png"));
    const bool saved = !client.isNull() && picture.save(file, "PNG");
    if (saved)
        m_written << file;
    else
        m_faults << QStringLiteral("%1: cannot write %2").arg(name, file);
    for (const QString &fault : Check(window, &m_checked))
        m_faults << name + QStringLiteral(": ") + fault;
    // A negative context asks the window. An explicit 0 skips the page checks and also keeps the
    // window out of the list of those without help.
    const int context = helpContext >= 0 ? helpContext : HelpContextOf(window);
    QUrl page = HelpContextUrl(context);
    if (context > 0) {
        m_helpPages << QStringLiteral("%1").arg(uint(context), 0, 16);
        for (const QString &fault : CheckHelp(window, context))
            m_faults << name + QStringLiteral(": ") + fault;
        // Views answer F1 through the main window; a dialog, sheet or wizard page itself.
        if (qobject_cast<QDialog *>(window))
            for (const QString &fault : CheckHelpKey(window, context, &page))
                m_faults << name + QStringLiteral(": ") + fault;
    } else if (helpContext < 0) {
        m_withoutHelp << name;
    }
    m_helpTitles << name + QStringLiteral(": ") + PageTitle(page);
    return saved;
}
