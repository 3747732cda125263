#include "res/FrameResources.h"

#include <QFile>
#include <QHash>
#include <QStringList>

static void InitFrameResource() { Q_INIT_RESOURCE(res); }

namespace FrameResources {
namespace {

struct Tables
{
    QHash<int, QList<Popup>> menus;
    QHash<int, QList<Accelerator>> accelerators;
    QHash<int, QList<int>> toolbars;
};

QString Unescape(const QString &s)
{
    QString out = s;
    out.replace(QLatin1String("\\t"), QLatin1String("\t"));
    return out;
}

Tables Read()
{
    InitFrameResource();
    Tables t;
    QFile f(QStringLiteral(":/res/menus.tsv"));
    if (!f.open(QIODevice::ReadOnly))
        return t;
    QList<int> menuIds;
    QList<Popup> bar;
    Popup *popup = nullptr;
    const QStringList lines = QString::fromUtf8(f.readAll()).split(u'\n');
    auto closeMenu = [&] {
        for (int id : menuIds)
            t.menus.insert(id, bar);
        menuIds.clear();
        bar.clear();
        popup = nullptr;
    };
    for (QString line : lines) {
        if (line.endsWith(u'\r'))
            line.chop(1);
        if (line.isEmpty() || line.startsWith(u'#'))
            continue;
        const QStringList f = line.split(u'\t');
        const QString &key = f.first();
        if (key == QLatin1String("MENU")) {
            closeMenu();
            for (int i = 1; i < f.size(); ++i)
                menuIds << f[i].toInt();
        } else if (key == QLatin1String("POPUP") && f.size() >= 2) {
            bar.append(Popup{f[1], {}});
            popup = &bar.last();
        } else if (key == QLatin1String("END")) {
            popup = nullptr;
        } else if (key == QLatin1String("ITEM") && popup && f.size() >= 3) {
            popup->items.append(MenuItem{MenuItem::Command, f[1].toInt(), 0, Unescape(f[2])});
        } else if (key == QLatin1String("SEPARATOR") && popup) {
            popup->items.append(MenuItem{MenuItem::Separator, 0, 0, {}});
        } else if (key == QLatin1String("RECENT") && popup && f.size() >= 3) {
            popup->items.append(MenuItem{MenuItem::Recent, f[1].toInt(), f[2].toInt(), {}});
        } else if (key == QLatin1String("ACCEL") && f.size() >= 4) {
            t.accelerators[f[1].toInt()].append(Accelerator{f[2], f[3].toInt()});
        } else if (key == QLatin1String("TOOLBAR") && f.size() >= 3) {
            QList<int> buttons;
            for (const QString &b : f[2].split(u' ', Qt::SkipEmptyParts))
                buttons << b.toInt();
            t.toolbars.insert(f[1].toInt(), buttons);
        }
    }
    closeMenu();
    return t;
}

const Tables &All()
{
    static const Tables tables = Read();
    return tables;
}

} // namespace

QChar Mnemonic(const QString &text)
{
    for (qsizetype i = 0; i + 1 < text.size(); ++i) {
        if (text[i] != u'&')
            continue;
        if (text[i + 1] != u'&')
            return text[i + 1].toLower();
        ++i;
    }
    return {};
}

QString WithoutMnemonic(const QString &text)
{
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] == u'&' && i + 1 < text.size())
            ++i;
        out += text[i];
    }
    return out;
}

QString WithMnemonic(const QString &text, QChar letter)
{
    if (letter.isNull())
        return text;
    qsizetype at = -1;
    for (qsizetype i = 0; i < text.size() && at < 0; ++i)
        if (text[i].toLower() == letter && (i == 0 || !text[i - 1].isLetterOrNumber()))
            at = i;
    if (at < 0)
        at = text.indexOf(letter, 0, Qt::CaseInsensitive);
    if (at < 0)
        return text;
    QString out = text;
    out.insert(at, u'&');
    return out;
}

QList<Popup> Menu(int id) { return All().menus.value(id); }
QList<Accelerator> Accelerators(int id) { return All().accelerators.value(id); }
QList<int> ToolBar(int id) { return All().toolbars.value(id); }

} // namespace FrameResources
