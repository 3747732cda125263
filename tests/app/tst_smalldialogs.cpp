/*
 * Drives three small dialogs through their own widgets and checks what each leaves behind: a
 * result code, colours written through pointers, or settings kept in members. A test fills a
 * dialog's inputs before show(), acts on it by key, click or direct call, then reads the result
 * and the caller's data. No dialog runs its own modal loop, so each check follows directly on the
 * action. The last test swaps the process-wide help opener for one that records addresses.
 */
#include "TestSupport.h"

#include "app/FileExists.h"
#include "app/ToolsOptions.h"
#include "app/TsxTraceColorsDlg.h"
#include "util/ui/HelpLayer.h"

#include <QCheckBox>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QTreeWidget>

#include <vector>

namespace {

class SmallDialogsTest : public AppTest
{
protected:
    // Runs even when an ASSERT leaves a test early. The F1 test's opener captures a local vector
    // by reference, so it must not outlive that test.
    void TearDown() override { SetHelpOpener({}); }
};

TEST_F(SmallDialogsTest, FileExistsShowsThePathAndEndsWithTheChosenButton)
{
    enum Action { Enter, Escape, OtherFile, Cancel };
    struct Case { Action action; int result; };
    for (const Case c : {Case{Enter, CFileExists::IDC_OVERWRITE}, Case{Escape, QDialog::Rejected},
                         Case{OtherFile, CFileExists::IDC_OTHER_FILE}, Case{Cancel, QDialog::Rejected}}) {
        // A new dialog for each case, so no result carries over from the one before.
        CFileExists dlg;
        dlg.m_strFileName = QStringLiteral("/home/ana/Sesión 3.snx");
        dlg.show();
        EXPECT_EQ(dlg.MessageCtrl()->text(),
                  QStringLiteral("El archivo /home/ana/Sesión 3.snx \nya existe. ¿Desea sobrescribirlo?"));
        switch (c.action) {
        case Enter: QTest::keyClick(&dlg, Qt::Key_Return); break;
        case Escape: QTest::keyClick(&dlg, Qt::Key_Escape); break;
        case OtherFile: dlg.OtherFileButton()->click(); break;
        case Cancel: dlg.CancelButton()->click(); break;
        }
        // QDialog's result starts as Rejected, so for Escape and Cancel only this check shows that
        // the action closed the dialog.
        EXPECT_FALSE(dlg.isVisible());
        EXPECT_EQ(dlg.result(), c.result) << int(c.action);
    }
}

// A long path wraps over several lines, and the window is tall enough for all of them.
TEST_F(SmallDialogsTest, FileExistsShowsALongPathWhole)
{
    CFileExists dlg;
    dlg.m_strFileName = QStringLiteral("/home/ana/.local/share/Morvane/Quadrel Professional/Database/Tessaro II/"
                                       "Informe de la caldera del edificio norte.docx");
    dlg.show();
    QLabel *text = dlg.MessageCtrl();
    // Confirms that the path really needs three lines or more at this width; with a text that fits
    // on one line the height check below would prove little.
    ASSERT_GE(text->heightForWidth(text->width()), 3 * text->fontMetrics().height()) << "wrapped";
    EXPECT_GE(text->height(), text->heightForWidth(text->width()));
}

TEST_F(SmallDialogsTest, TraceColorsWritesTheChosenColoursOnOkOnly)
{
    quint32 trend = 0x0000FF;
    quint32 background = 0x123456;
    // Each entry holds a pointer to the caller's colour, its default and its label. The dialog
    // writes through these pointers, so both variables must outlive it.
    std::vector<ColorChangeInfo> colors = {
        {&trend, 0x00FF00, QStringLiteral("Canal 1")},
        {&background, 0xFFFFFF, QStringLiteral("Fondo del gráfico")},
    };
    {
        CTsxTraceColorsDlg dlg(&colors);
        dlg.resize(dlg.sizeHint());
        dlg.show();
        ASSERT_EQ(dlg.Properties().size(), 2u);
        EXPECT_EQ(dlg.Grid()->topLevelItem(1)->text(0), QStringLiteral("Fondo del gráfico"));
        EXPECT_EQ(dlg.Properties()[0]->GetColor(), 0x0000FFu);
        dlg.Properties()[0]->SetColor(0x804020);
        dlg.Properties()[1]->ChooseAutomatic();
        // Both properties were changed, yet the variables keep 0x0000FF and 0x123456: edits stay
        // in the dialog until OK.
        dlg.reject();
        EXPECT_EQ(trend, 0x0000FFu);
        EXPECT_EQ(background, 0x123456u);
    }
    CTsxTraceColorsDlg dlg(&colors);
    dlg.show();
    dlg.Properties()[0]->SetColor(0x804020);
    dlg.Properties()[1]->ChooseAutomatic();
    dlg.OnOK();
    EXPECT_EQ(dlg.result(), QDialog::Accepted);
    EXPECT_EQ(trend, 0x804020u);
    EXPECT_EQ(background, 0xFFFFFFu);   // the default, never the automatic marker
}

TEST_F(SmallDialogsTest, TraceColorsNameColumnTakesEightTenthsOfTheGrid)
{
    quint32 c = 0;
    std::vector<ColorChangeInfo> colors = {{&c, 0, QStringLiteral("Canal 1")}};
    CTsxTraceColorsDlg dlg(&colors);
    dlg.Grid()->setFixedWidth(400);
    dlg.show();
    // Eight tenths of the fixed 400 pixels: 400 * 0.8 = 320.
    EXPECT_EQ(dlg.Grid()->header()->sectionSize(0), 320);

    std::vector<ColorChangeInfo> none;
    // An empty list, not a null pointer: the grid has no rows and OK still accepts.
    CTsxTraceColorsDlg empty(&none);
    empty.show();
    EXPECT_EQ(empty.Grid()->topLevelItemCount(), 0);
    empty.OnOK();
    EXPECT_EQ(empty.result(), QDialog::Accepted);
}

TEST_F(SmallDialogsTest, OptionsShowsAndReturnsTheThreeSettings)
{
    {
        CToolsOptions dlg;
        dlg.m_bCheckNewFirmware = true;
        dlg.m_bDashedOverRange = true;
        dlg.show();
        EXPECT_TRUE(dlg.CheckFirmware()->isChecked());
        // Never set above, so this checks the member's initial value of false.
        EXPECT_FALSE(dlg.CheckSoftware()->isChecked());
        EXPECT_TRUE(dlg.DashedOverRange()->isChecked());
        dlg.CheckSoftware()->setChecked(true);
        dlg.DashedOverRange()->setChecked(false);
        dlg.AcceptButton()->click();
        EXPECT_EQ(dlg.result(), QDialog::Accepted);
        EXPECT_TRUE(dlg.m_bCheckNewFirmware);
        EXPECT_TRUE(dlg.m_bCheckNewSoftware);
        EXPECT_FALSE(dlg.m_bDashedOverRange);
    }
    CToolsOptions dlg;
    dlg.show();
    dlg.CheckSoftware()->setChecked(true);
    // A real click, because setChecked() does not emit clicked(). It also stores the software box
    // ticked just before.
    QTest::mouseClick(dlg.CheckFirmware(), Qt::LeftButton);   // takes effect at once, with the others
    EXPECT_TRUE(dlg.m_bCheckNewFirmware);
    EXPECT_TRUE(dlg.m_bCheckNewSoftware);
    // Unticked from code and then cancelled, so the member keeps the true that the click stored.
    dlg.CheckFirmware()->setChecked(false);
    dlg.CancelButton()->click();
    EXPECT_EQ(dlg.result(), QDialog::Rejected);
    EXPECT_TRUE(dlg.m_bCheckNewFirmware);
}

TEST_F(SmallDialogsTest, F1OpensTheDialogsHelp)
{
    std::vector<QUrl> opened;
    SetHelpOpener([&](const QUrl &u) {
        opened.push_back(u);
        return true;
    });
    CToolsOptions options;
    options.show();
    QTest::keyClick(&options, Qt::Key_F1);
    std::vector<ColorChangeInfo> none;
    CTsxTraceColorsDlg colors(&none);
    colors.show();
    QTest::keyClick(&colors, Qt::Key_F1);
    // Two entries for two key presses: each F1 opened help exactly once. The assert also guards
    // the indexing below.
    ASSERT_EQ(opened.size(), 2u);
    EXPECT_EQ(opened[0], HelpContextUrl(0x20174));
    EXPECT_EQ(opened[1], HelpContextUrl(0x20143));
}

} // namespace
