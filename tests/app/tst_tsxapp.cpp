/*
 * Checks what start-up sets on the application object: the edition and application name read from
 * the shared settings, and the Spanish texts of Qt's own buttons. A last test covers switching
 * between the shared and the own profile. The tests reach the application object and the profile
 * through global accessors, so the profile that is current decides where a read or write goes.
 */
#include "TestSupport.h"

#include "app/TsxApp.h"
#include "comm/ui/AddInstSheet.h"
#include "util/AppProfile.h"
#include "util/ResString.h"
#include "util/ui/QtTranslation.h"

#include <QDialogButtonBox>
#include <QPushButton>

namespace {

class TsxAppTest : public AppTest
{
};

TEST_F(TsxAppTest, EditionComesFromTheSharedSettingsAtStart)
{
    ASSERT_NE(CTsxApp::Instance(), nullptr);
    struct Case { const char *stored; int dist; const char *profile; };
    const Case cases[] = {{nullptr, 1, "Tessaro II"}, {"2", 2, "Tessaro II Transfer"}, {"7", 7, "Tessaro II"}};
    // The case with nothing stored has to run first, because the loop never deletes DistType. The
    // last case leaves edition 7 for the caption check below.
    for (const Case &c : cases) {
        CTsxApp::Instance()->UseSharedProfile();
        if (c.stored)
            TsrProfile().WriteProfileString("Settings", "DistType", c.stored);
        // With the own profile current, start-up has to look into the shared settings itself to
        // find the edition, and return to the own profile afterwards.
        CTsxApp::Instance()->UseOwnProfile();
        CTsxApp::Instance()->InitProfileAndLocale();
        EXPECT_EQ(CTsxApp::Instance()->DistType(), c.dist);
        EXPECT_EQ(QCoreApplication::applicationName(), QString::fromUtf8(c.profile));
        EXPECT_EQ(TsrProfile().Current(), CAppProfile::Which::Own);
    }
    // Any edition but 2 shows the control-panel caption.
    EXPECT_EQ(GetAppCaption(), QString::fromUtf8("Tessaro® II Control Panel"));
}

// Qt's own buttons speak Spanish once the program has started; the wizard's Finish button is
// the one its last page asks the user to click.
TEST_F(TsxAppTest, QtTextsAreSpanishAfterStart)
{
    CTsxApp::Instance()->InitProfileAndLocale();
    ASSERT_TRUE(InstallQtTranslation()) << QtTranslationFolder().toStdString();
    // Drops the mnemonic marks, so "&Cancelar" compares equal to "Cancelar".
    auto plain = [](QString text) { return text.remove(QLatin1Char('&')); };
    QDialogButtonBox box(QDialogButtonBox::Ok | QDialogButtonBox::Cancel | QDialogButtonBox::Yes);
    EXPECT_EQ(plain(box.button(QDialogButtonBox::Cancel)->text()), QStringLiteral("Cancelar"));
    EXPECT_EQ(plain(box.button(QDialogButtonBox::Yes)->text()), QString::fromUtf8("Sí"));
    CAddInstSheet sheet;
    EXPECT_EQ(plain(sheet.buttonText(QWizard::NextButton)), QStringLiteral("Siguiente >"));
    EXPECT_EQ(plain(sheet.buttonText(QWizard::BackButton)), QString::fromUtf8("< Atrás"));
    EXPECT_EQ(plain(sheet.buttonText(QWizard::CancelButton)), QStringLiteral("Cancelar"));
    // Compared without plain(), since the page text quotes this caption letter for letter.
    EXPECT_EQ(sheet.buttonText(QWizard::FinishButton), QStringLiteral("Terminar"));
    EXPECT_TRUE(LoadResString(Str::k2362_HaIdentificadoInstrumento).contains(QStringLiteral("\"Terminar\"")));
}

TEST_F(TsxAppTest, SharedSwitchIsAPlainSwitchNotAStack)
{
    CTsxApp *app = CTsxApp::Instance();
    app->UseSharedProfile();
    // If the calls nested, the single UseOwnProfile below would still leave the shared profile
    // current.
    app->UseSharedProfile();
    TsrProfile().WriteProfileString("Settings", "DownloadDirectory", "/srv/data");
    app->UseOwnProfile();
    EXPECT_EQ(TsrProfile().Current(), CAppProfile::Which::Own);
    // Empty here shows that the write went to the shared profile alone.
    EXPECT_TRUE(TsrProfile().GetProfileString("Settings", "DownloadDirectory").isEmpty());
    app->UseSharedProfile();
    EXPECT_EQ(TsrProfile().GetProfileString("Settings", "DownloadDirectory"), QStringLiteral("/srv/data"));
    app->UseOwnProfile();
}

} // namespace
