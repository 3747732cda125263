// The report-template pages: list order and default mark, the comment files beside the
// templates, the save question on a selection change, Select and Reset in the shared profile.

#include "TestSupport.h"
#include "../SqliteReader.h"   // PrintTo for texts

#include "report/ui/ReportPrefPropSheet.h"
#include "util/AppProfile.h"
#include "util/ResString.h"

#include <QDir>
#include <QFile>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTemporaryDir>

namespace {

// Runs the template pages over a real temporary folder and the shared profile, with no report
// made. SetUp writes the folder's path into the profile and fills it with empty template files, so
// a page has to be built after it. The tests then act on a page as a user would and compare four
// places: the list rows, the comments box, the .qtc file beside the template and the profile
// entry. Questions come through the message recorder, so an answer has to be queued before the
// step that asks.
class TemplatePagesTest : public AppTest
{
protected:
    QTemporaryDir dir;
    QString Folder() const { return dir.filePath(QStringLiteral("Tessaro II")); }
    void SetUp() override
    {
        SharedProfileScope shared;
        TsrProfile().WriteProfileString(QStringLiteral("Settings"), QStringLiteral("TemplateDirectory"), dir.path() + u'/');
        QDir().mkpath(Folder());
        // A.qdt and a.qdt must be two files, so the folder has to be on a case-sensitive file
        // system. The .docx and .txt names are there to be left out of the suite page's list.
        for (const char *name : {"b.qdt", "A.qdt", "a.qdt", "Report Template.docx", "Report Template.qdt", "x.txt"}) {
            QFile f(Folder() + u'/' + QLatin1String(name));
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        }
    }
    QString Stored(const char *entry) const
    {
        SharedProfileScope shared;
        return TsrProfile().GetProfileString(QStringLiteral("InstTsr"), QLatin1String(entry));
    }
    static QStringList Rows(CTemplatesPage &page)
    {
        QStringList rows;
        for (int i = 0; i < page.TemplateList()->count(); ++i)
            rows << page.TemplateList()->item(i)->text();
        return rows;
    }
    void WriteComment(const QString &name, const QString &text)
    {
        QFile f(Folder() + u'/' + name);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // Writes the raw 16-bit units with no byte-order mark. QString::size() counts those units,
        // so doubling it gives the bytes, also for letters such as ñ.
        f.write(reinterpret_cast<const char *>(text.utf16()), text.size() * 2);
    }
};

TEST_F(TemplatePagesTest, OrderMarkAndCommentsOfTheDefault)
{
    WriteComment(QStringLiteral("a.qtc"), QStringLiteral("Comentario ñ"));
    CTemplatesDlg page(QStringLiteral("a.qdt"));
    ASSERT_TRUE(page.OnInitDialog());
    // The order goes by character code: A (65), R (82), a (97), b (98). A case-blind sort would
    // put the two a's together.
    EXPECT_EQ(Rows(page), (QStringList{QStringLiteral("A"), QStringLiteral("Report Template"), QStringLiteral("a (*)"),
                                       QStringLiteral("b")}));
    EXPECT_EQ(page.TemplateList()->currentRow(), 2);
    EXPECT_EQ(page.CommentsEdit()->toPlainText(), QStringLiteral("Comentario ñ"));
    EXPECT_TRUE(page.SaveButton()->isEnabled());

    // A Word default stored with a folder part matches no row.
    {
        SharedProfileScope shared;
        TsrProfile().WriteProfileString(QStringLiteral("InstTsr"), QStringLiteral("DefaultDocxTemplate"),
                                        QStringLiteral("C:\\x\\Report Template.docx"));
    }
    CTemplatesDocxDlg word;
    word.OnInitDialog();
    EXPECT_EQ(Rows(word), QStringList{QStringLiteral("Report Template")});
    EXPECT_EQ(word.TemplateList()->currentRow(), -1);
    EXPECT_FALSE(word.SelectButton()->isEnabled());
    EXPECT_TRUE(word.ResetButton()->isEnabled());
}

TEST_F(TemplatePagesTest, CommentsGoBesideTheTemplateTwoBytesACharacter)
{
    const QString cwd = QDir::currentPath();
    CTemplatesDocxDlg word;
    word.OnInitDialog();
    word.TemplateList()->setCurrentRow(0);
    word.CommentsEdit()->setPlainText(QStringLiteral("Línea 1\nLínea 2"));
    word.OnSaveComments();
    QFile f(Folder() + QStringLiteral("/Report Template.qtc"));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray bytes = f.readAll();
    // The text has 15 characters, so the file has 30 bytes. A line break written as two characters
    // would make it 32.
    EXPECT_EQ(bytes.size(), 2 * QStringLiteral("Línea 1\nLínea 2").size());
    EXPECT_EQ(bytes.left(2), QByteArray("L\0", 2));   // no byte-order mark
    EXPECT_FALSE(QFile::exists(cwd + QStringLiteral("/Report Template.qtc")));
    // The suite template of the same title shares it.
    CTemplatesDlg suite(QStringLiteral("Report Template.qdt"));
    suite.OnInitDialog();
    EXPECT_EQ(suite.CommentsEdit()->toPlainText(), QStringLiteral("Línea 1\nLínea 2"));
    EXPECT_EQ(messages.Count(), 0);
}

TEST_F(TemplatePagesTest, ChangedCommentsAreOfferedOnASelectionChange)
{
    WriteComment(QStringLiteral("A.qtc"), QStringLiteral("original"));
    // Row 3 is "b", which has no comment file, so its box is empty. Cancel must bring back row 0
    // with the edit still in the box.
    const struct {
        int answer;
        int rowAfter;
        const char *boxAfter;
        const char *fileAfter;
    } cases[] = {
        {IDYES, 3, "", "editado"},
        {IDNO, 3, "", "original"},
        {IDCANCEL, 0, "editado", "original"},
    };
    for (const auto &c : cases) {
        // Written again for each case, because the Yes case leaves "editado" in the file.
        WriteComment(QStringLiteral("A.qtc"), QStringLiteral("original"));
        CTemplatesDlg page(QStringLiteral("A.qdt"));
        page.OnInitDialog();
        page.CommentsEdit()->setPlainText(QStringLiteral("editado"));
        messages.Clear();
        messages.Answer(c.answer);
        page.TemplateList()->setCurrentRow(3);
        ASSERT_EQ(messages.Texts(), QStringList{LoadResString(Str::k1259_DeseaGuardarCambios)}) << c.answer;
        EXPECT_EQ(messages.Shown().front().type & MB_TYPEMASK, MB_YESNOCANCEL);
        EXPECT_EQ(page.TemplateList()->currentRow(), c.rowAfter) << c.answer;
        EXPECT_EQ(page.CommentsEdit()->toPlainText(), QLatin1String(c.boxAfter)) << c.answer;
        QFile f(Folder() + QStringLiteral("/A.qtc"));
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        const QByteArray b = f.readAll();
        EXPECT_EQ(QString::fromUtf16(reinterpret_cast<const char16_t *>(b.constData()), b.size() / 2),
                  QLatin1String(c.fileAfter))
            << c.answer;
    }
}

TEST_F(TemplatePagesTest, CommentsTypedWithNoRowLoadedGoNowhere)
{
    // No default: nothing is loaded, nothing selected.
    CTemplatesDlg page{QString()};
    page.OnInitDialog();
    EXPECT_EQ(page.LoadedRow(), -1);
    page.CommentsEdit()->setPlainText(QStringLiteral("sin plantilla"));
    // A row change and the closing of the page are two moments at which edited comments could be
    // saved. With LoadedRow() at -1 there is no template to save them for, so neither may ask or
    // write.
    page.TemplateList()->setCurrentRow(1);
    page.OnDestroy();
    EXPECT_EQ(messages.Count(), 0);
    EXPECT_TRUE(QDir(Folder()).entryList({QStringLiteral("*.qtc")}).isEmpty());
}

TEST_F(TemplatePagesTest, SelectAndResetWriteTheSharedProfileAtOnce)
{
    CReportPrefPropSheet sheet(nullptr, QStringLiteral("b.qdt"));
    sheet.AddPage(&sheet.WordPage());
    sheet.AddPage(&sheet.SuitePage());
    EXPECT_EQ(sheet.windowTitle(), QStringLiteral("Plantillas:"));
    EXPECT_EQ(sheet.Tabs()->tabText(0), QStringLiteral("Informe Word (*.docx)"));
    CTemplatesDlg &page = sheet.SuitePage();
    page.OnInitDialog();
    page.TemplateList()->setCurrentRow(0);
    page.OnSelectTemplate();
    EXPECT_EQ(Stored("DefaultTemplate"), QStringLiteral("A.qdt"));
    EXPECT_EQ(Rows(page).front(), QStringLiteral("A (*)"));
    // Left unsaved on purpose: Reset has to clear the stored default without reloading the box.
    page.CommentsEdit()->setPlainText(QStringLiteral("nota"));
    page.OnResetTemplate();
    EXPECT_EQ(Stored("DefaultTemplate"), QString());
    EXPECT_EQ(page.CommentsEdit()->toPlainText(), QStringLiteral("nota"));
    // Leaving afterwards still asks, and Cancel on the sheet does not undo the profile.
    messages.Answer(IDNO);
    sheet.done(IDCANCEL);
    EXPECT_EQ(messages.Count(), 1);
    EXPECT_EQ(Stored("DefaultTemplate"), QString());
}

} // namespace
