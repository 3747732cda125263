#include "util/SiblingPrograms.h"

#include "util/AppProfile.h"
#include "util/FilePaths.h"
#include "util/ResString.h"
#include "util/SharedDirectories.h"

#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QProcess>

#include <cstdlib>
#include <cstring>

#if defined(__linux__) && __has_include(<xcb/xcb.h>) && __has_include(<dlfcn.h>)
#define TSR_HAVE_XCB 1
#include <dlfcn.h>
#include <xcb/xcb.h>
#include <xcb/xproto.h>
#endif

namespace {

const QString kSettings = QStringLiteral("Settings");

// The names of the running search (one at a time, on the UI thread).
struct WindowSearch
{
    QString className;
    QString windowName;
    bool found = false;
    WindowId window = 0;
};
WindowSearch g_search;

ITopLevelWindowLister *g_lister = nullptr;

#ifdef TSR_HAVE_XCB
// libxcb is loaded when first needed, so the program runs where it is missing.
class XcbWindowLister : public ITopLevelWindowLister
{
public:
    std::vector<TopLevelWindowInfo> TopLevelWindows() override
    {
        std::vector<TopLevelWindowInfo> out;
        if (!Load())
            return out;
        const char *display = std::getenv("DISPLAY");
        if (!display || !*display)
            return out;
        xcb_connection_t *c = m_connect(nullptr, nullptr);
        if (!c)
            return out;
        if (m_hasError(c)) {
            m_disconnect(c);
            return out;
        }
        const xcb_setup_t *setup = m_getSetup(c);
        xcb_screen_iterator_t screens = m_rootsIterator(setup);
        if (screens.rem > 0 && screens.data) {
            const xcb_window_t root = screens.data->root;
            const xcb_atom_t clientList = Atom(c, "_NET_CLIENT_LIST");
            const xcb_atom_t netName = Atom(c, "_NET_WM_NAME");
            const xcb_atom_t utf8 = Atom(c, "UTF8_STRING");
            std::vector<xcb_window_t> windows = ClientList(c, root, clientList);
            if (windows.empty())
                windows = Children(c, root);
            for (xcb_window_t w : windows) {
                TopLevelWindowInfo info;
                info.id = w;
                QByteArray name = Property(c, w, netName, utf8);
                info.title = name.isNull() ? QString::fromLatin1(Property(c, w, XCB_ATOM_WM_NAME, XCB_ATOM_STRING))
                                           : QString::fromUtf8(name);
                const QByteArray cls = Property(c, w, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING);
                for (const QByteArray &part : cls.split('\0')) {
                    if (!part.isEmpty())
                        info.classNames << QString::fromLatin1(part);
                }
                out.push_back(std::move(info));
            }
        }
        m_disconnect(c);
        return out;
    }

private:
    bool Load()
    {
        if (m_tried)
            return m_ok;
        m_tried = true;
        void *lib = dlopen("libxcb.so.1", RTLD_LAZY | RTLD_LOCAL);
        if (!lib)
            return false;
        const auto get = [lib](auto &fn, const char *name) {
            fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(dlsym(lib, name));
            return fn != nullptr;
        };
        m_ok = get(m_connect, "xcb_connect") && get(m_disconnect, "xcb_disconnect")
               && get(m_hasError, "xcb_connection_has_error") && get(m_getSetup, "xcb_get_setup")
               && get(m_rootsIterator, "xcb_setup_roots_iterator") && get(m_internAtom, "xcb_intern_atom")
               && get(m_internAtomReply, "xcb_intern_atom_reply") && get(m_getProperty, "xcb_get_property")
               && get(m_getPropertyReply, "xcb_get_property_reply")
               && get(m_propertyValue, "xcb_get_property_value")
               && get(m_propertyValueLength, "xcb_get_property_value_length") && get(m_queryTree, "xcb_query_tree")
               && get(m_queryTreeReply, "xcb_query_tree_reply") && get(m_treeChildren, "xcb_query_tree_children")
               && get(m_treeChildrenLength, "xcb_query_tree_children_length");
        return m_ok;
    }

    xcb_atom_t Atom(xcb_connection_t *c, const char *name)
    {
        xcb_intern_atom_reply_t *reply
            = m_internAtomReply(c, m_internAtom(c, 1, uint16_t(std::strlen(name)), name), nullptr);
        const xcb_atom_t atom = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
        std::free(reply);
        return atom;
    }

    // A property of up to 64 kB; a null array when the window has none of that type.
    QByteArray Property(xcb_connection_t *c, xcb_window_t w, xcb_atom_t property, xcb_atom_t type)
    {
        if (property == XCB_ATOM_NONE || type == XCB_ATOM_NONE)
            return QByteArray();
        xcb_get_property_reply_t *reply = m_getPropertyReply(c, m_getProperty(c, 0, w, property, type, 0, 16384), nullptr);
        QByteArray out;
        if (reply && reply->type == type && reply->format == 8) {
            const int length = m_propertyValueLength(reply);
            out = QByteArray(static_cast<const char *>(m_propertyValue(reply)), length > 0 ? length : 0);
        }
        std::free(reply);
        return out;
    }

    std::vector<xcb_window_t> ClientList(xcb_connection_t *c, xcb_window_t root, xcb_atom_t list)
    {
        std::vector<xcb_window_t> out;
        if (list == XCB_ATOM_NONE)
            return out;
        xcb_get_property_reply_t *reply = m_getPropertyReply(c, m_getProperty(c, 0, root, list, XCB_ATOM_WINDOW, 0, 16384), nullptr);
        if (reply && reply->format == 32) {
            const int bytes = m_propertyValueLength(reply) * 4;
            const auto *ids = static_cast<const xcb_window_t *>(m_propertyValue(reply));
            for (int i = 0; ids && i < bytes / 4; ++i)
                out.push_back(ids[i]);
        }
        std::free(reply);
        return out;
    }

    std::vector<xcb_window_t> Children(xcb_connection_t *c, xcb_window_t root)
    {
        std::vector<xcb_window_t> out;
        xcb_query_tree_reply_t *reply = m_queryTreeReply(c, m_queryTree(c, root), nullptr);
        if (reply) {
            const xcb_window_t *ids = m_treeChildren(reply);
            const int n = m_treeChildrenLength(reply);
            for (int i = 0; ids && i < n; ++i)
                out.push_back(ids[i]);
        }
        std::free(reply);
        return out;
    }

    bool m_tried = false;
    bool m_ok = false;
    decltype(&xcb_connect) m_connect = nullptr;
    decltype(&xcb_disconnect) m_disconnect = nullptr;
    decltype(&xcb_connection_has_error) m_hasError = nullptr;
    decltype(&xcb_get_setup) m_getSetup = nullptr;
    decltype(&xcb_setup_roots_iterator) m_rootsIterator = nullptr;
    decltype(&xcb_intern_atom) m_internAtom = nullptr;
    decltype(&xcb_intern_atom_reply) m_internAtomReply = nullptr;
    decltype(&xcb_get_property) m_getProperty = nullptr;
    decltype(&xcb_get_property_reply) m_getPropertyReply = nullptr;
    decltype(&xcb_get_property_value) m_propertyValue = nullptr;
    decltype(&xcb_get_property_value_length) m_propertyValueLength = nullptr;
    decltype(&xcb_query_tree) m_queryTree = nullptr;
    decltype(&xcb_query_tree_reply) m_queryTreeReply = nullptr;
    decltype(&xcb_query_tree_children) m_treeChildren = nullptr;
    decltype(&xcb_query_tree_children_length) m_treeChildrenLength = nullptr;
};
#endif

class NoWindowLister : public ITopLevelWindowLister
{
public:
    std::vector<TopLevelWindowInfo> TopLevelWindows() override { return {}; }
};

ITopLevelWindowLister &Lister()
{
    if (g_lister)
        return *g_lister;
    // Only an X11 desktop lets a program look at other programs' windows.
    const QString platform = QGuiApplication::platformName();
    if (platform.isEmpty() || platform == QLatin1String("xcb"))
        return X11WindowLister();
    static NoWindowLister none;
    return none;
}

QString SharedSetting(const QString &entry)
{
    SharedProfileScope shared;
    return TsrProfile().GetProfileString(kSettings, entry);
}

bool LooksLikeUrl(const QString &text)
{
    const QUrl url(text, QUrl::StrictMode);
    return url.isValid() && url.scheme().size() > 1 && !QFileInfo(text).isAbsolute();
}

} // namespace

void SetTopLevelWindowLister(ITopLevelWindowLister *lister) { g_lister = lister; }

ITopLevelWindowLister &X11WindowLister()
{
#ifdef TSR_HAVE_XCB
    static XcbWindowLister xcb;
    return xcb;
#else
    static NoWindowLister none;
    return none;
#endif
}

bool WindowTextBeginsWith(const QString &windowText, const QString &name)
{
    return windowText.left(kWindowTextReadLength).startsWith(name, Qt::CaseSensitive);
}

bool FindQuadrelWindowProc(const TopLevelWindowInfo &window)
{
    if (!WindowTextBeginsWith(window.title, g_search.windowName))
        return true;
    bool classMatches = false;
    for (const QString &cls : window.classNames)
        classMatches = classMatches || WindowTextBeginsWith(cls, g_search.className);
    if (!classMatches)
        return true;
    g_search.window = window.id;
    g_search.found = true;
    return false;
}

WindowId FindQuadrelWindow()
{
    const QString className = SharedSetting(QStringLiteral("ClassName"));
    const QString windowName = SharedSetting(QStringLiteral("WindowName"));
    if (className.isEmpty() || windowName.isEmpty())
        return 0;
    // Names of this length cannot have come from the suite; refuse rather than match.
    if (className.size() > kMaxWindowNameLength || windowName.size() > kMaxWindowNameLength)
        return 0;
    g_search = WindowSearch{className, windowName, false, 0};
    for (const TopLevelWindowInfo &w : Lister().TopLevelWindows()) {
        if (!FindQuadrelWindowProc(w))
            break;
    }
    const WindowId found = g_search.found ? g_search.window : 0;
    g_search = WindowSearch{};
    return found;
}

bool ShellOpen(const QString &file, const QString &, const QString &folder)
{
    if (file.isEmpty())
        return false;
    if (LooksLikeUrl(file))
        return OpenWebPage(file);
    QString path = file;
    if (QFileInfo(path).isRelative() && !folder.isEmpty()) {
        QString base = folder;
        AddTrailingBackslash(base);
        path = base + file;
    }
    const QFileInfo info(path);
    if (!info.exists())
        return false;
    if (info.isFile() && info.isExecutable())
        return QProcess::startDetached(info.absoluteFilePath(), {}, folder.isEmpty() ? info.absolutePath() : folder);
    return OpenWithDesktop(QUrl::fromLocalFile(info.absoluteFilePath()));
}

int ShellOpenDocument(const QString &path, const QString &, bool openFolderOnFailure)
{
    int result = kShellOpenOk;
    if (LooksLikeUrl(path)) {
        result = OpenWebPage(path) ? kShellOpenOk : kShellNoAssociation;
    } else if (!QFileInfo::exists(path)) {
        result = kShellFileNotFound;
    } else {
        result = OpenWithDesktop(QUrl::fromLocalFile(QFileInfo(path).absoluteFilePath())) ? kShellOpenOk : kShellNoAssociation;
    }
    if (result <= 32 && openFolderOnFailure) {
        QString folder = path;
        StripFileName(folder);
        if (!folder.isEmpty() && folder != path)
            ShellOpenDocument(folder, QString(), false);
    }
    return result;
}

ProcessWaitResult RunSnxLoaderAndWait(const QString &folder)
{
    QString path = folder;
    AddTrailingBackslash(path);
    path += kSnxLoaderFileName;
    if (!QFileInfo(path).isFile())
        return ProcessWaitResult::NotFound;
    // Started by the path we checked, so no other program of that name can stand in.
    return StartAndWait(QFileInfo(path).absoluteFilePath(), folder);
}

QString ConfigFileFolder()
{
    // Without the suite's folder the user's own one stands in, never the file system's root.
    QString folder = SharedDirectoryPath(SharedDirectory::InstConfig);
    folder += LoadResString(Str::k463_TessaroII);
    folder += PathSeparator;
    if (QFileInfo(folder).isDir())
        return folder;
    if (QDir().mkpath(folder) && QFileInfo(folder).isDir())
        return folder;
    return QString();
}

QStringList DialogNameFilters(const QString &mfcFilter)
{
    QStringList out;
    const QStringList parts = mfcFilter.split(QLatin1Char('|'));
    for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
        const QString name = parts[i].trimmed();
        const QString patterns = parts[i + 1].trimmed();
        if (name.isEmpty() && patterns.isEmpty())
            break;
        QString spaced = patterns;
        spaced.replace(QLatin1Char(';'), QLatin1Char(' '));
        out << (name.contains(QLatin1Char('(') + spaced + QLatin1Char(')')) ? name : name + QStringLiteral(" (") + spaced + QLatin1Char(')'));
    }
    return out;
}
