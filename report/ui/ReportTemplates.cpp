/*
 * Locates the template folder and decides which of its files count as templates, for the suite
 * report and for Word. The listing functions return sorted bare file names, and the choice of the
 * default Word template and the installation of the program's own one both rest on the Word
 * listing. Nothing is cached: each call reads the folder and the profile again.
 */
#include "report/ui/ReportTemplates.h"

#include "report/DefaultWordTemplate.h"
#include "report/Zip.h"
#include "util/AppProfile.h"
#include "util/FilePaths.h"
#include "util/ResString.h"
#include "util/SharedDirectories.h"

#include <QDir>

#include <algorithm>

// A setting of "D:\Modelos\" becomes "D:/Modelos" before the product folder is added. The loop
// stops at one character, so a lone "/" keeps its meaning as the root.
QString ReportTemplateFolder()
{
    // An empty setting (no suite installed) has a folder under the user's data location.
    QString folder = SharedDirectoryPath(SharedDirectory::Template);
    folder.replace(u'\\', u'/');
    while (folder.size() > 1 && folder.endsWith(u'/'))
        folder.chop(1);
    return folder + PathSeparator + LoadResString(Str::k138_TessaroII);
}

// False covers two cases: a folder that already had a Word template, which is left untouched, and
// a folder or file that could not be written.
bool InstallDefaultWordTemplate(const QString &folder)
{
    if (!ListWordTemplates(folder).isEmpty())
        return false;
    if (!QDir().mkpath(folder))
        return false;
    return WriteDefaultWordTemplate(folder + PathSeparator + QString::fromUtf8(kDefaultWordTemplateName));
}

QString TemplateFileNamePart(const QString &name)
{
    // The later of the two separators wins, as a stored path may mix them: in "C:\Plant/a.docx"
    // they stand at 2 and 8, and the result is "a.docx". With neither, both searches give -1 and
    // the name is returned whole.
    const qsizetype cut = std::max(name.lastIndexOf(u'\\'), name.lastIndexOf(u'/'));
    return cut < 0 ? name : name.mid(cut + 1);
}

// Looks at entry names only, in any order and ignoring case; the content of the parts is not read.
bool IsWordTemplatePackage(const QString &path)
{
    CZip zip;
    if (!zip.Open(path, CZip::ModeRead))
        return false;
    bool types = false, document = false;
    for (int i = 0; i < zip.EntryCount(); ++i) {
        const QString name = zip.EntryName(i);
        types = types || name.compare(QLatin1String("[Content_Types].xml"), Qt::CaseInsensitive) == 0;
        document = document || name.compare(QLatin1String("word/document.xml"), Qt::CaseInsensitive) == 0;
    }
    zip.Close();
    return types && document;
}

namespace {

QStringList Sorted(QStringList names)
{
    // Code-unit order, as the list always had: "A" < "a" < "b".
    std::sort(names.begin(), names.end(), [](const QString &a, const QString &b) { return a < b; });
    return names;
}

QStringList FilesMatching(const QString &folder, const QString &pattern)
{
    QDir dir(folder);
    // QDir takes an empty path as the current directory, so an empty folder name has to be turned
    // away here.
    if (folder.isEmpty() || !dir.exists())
        return {};
    return dir.entryList({pattern}, QDir::Files | QDir::Hidden, QDir::NoSort);
}

} // namespace

QStringList ListSuiteTemplates(const QString &folder)
{
    return Sorted(FilesMatching(folder, QStringLiteral("*.qdt")));
}

// A ".docx" is accepted by its name, but a ".zip" is opened and must hold the Word parts, so the
// cost grows with the archives in the folder.
QStringList ListWordTemplates(const QString &folder)
{
    QStringList names = FilesMatching(folder, QStringLiteral("*.docx"));
    for (const QString &zip : FilesMatching(folder, QStringLiteral("*.zip"))) {
        if (IsWordTemplatePackage(QDir(folder).filePath(zip)))
            names << zip;
    }
    return Sorted(names);
}

QString DefaultWordTemplateName(const QString &folder)
{
    QString stored;
    {
        SharedProfileScope shared;
        stored = TemplateFileNamePart(
            TsrProfile().GetProfileString(QStringLiteral("InstTsr"), QStringLiteral("DefaultDocxTemplate")));
    }
    // The stored name is returned without looking whether the file is still in the folder.
    if (!stored.isEmpty())
        return stored;
    const QStringList found = ListWordTemplates(folder);
    // The list is sorted by name, not by kind. With "a.zip" and "b.docx" the search passes over
    // the archive and picks "b.docx"; "a.zip" is taken only when no name ends in ".docx".
    const auto docx =
        std::find_if(found.begin(), found.end(), [](const QString &n) { return n.endsWith(QLatin1String(".docx")); });
    if (docx != found.end())
        return *docx;
    return found.isEmpty() ? QString() : found.front();
}

QString NoSuiteTemplateText(const QString &folder)
{
    return FormatResString(Str::k3534_NoHayNingun, {QDir::toNativeSeparators(folder),
                                                   QDir::toNativeSeparators(TsrProfile().FilePath(CAppProfile::Which::Shared))});
}

// Any folder in the given name is dropped first, so "C:\Otros\Informe.docx" gives "Informe.qtc"
// inside the template folder.
QString TemplateCommentPath(const QString &folder, const QString &templateName)
{
    QString name = TemplateFileNamePart(templateName);
    StripExtension(name);
    return QDir(folder).filePath(name + QStringLiteral(".qtc"));
}
