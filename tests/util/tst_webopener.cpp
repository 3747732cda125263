// Web pages open only as http(s) addresses with a host, whoever asks: the update check, the
// shell helpers and any other caller share the one opener.

#include "TestSupport.h"

#include "util/SiblingPrograms.h"
#include "util/WebOpener.h"

namespace {

// Puts a recorder in place of the desktop's opener, so no browser starts and a refused address
// shows as an empty list.
class WebOpenerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        SetDesktopOpener([this](const QUrl &url) {
            opened << url.toString();
            return true;
        });
    }
    // The recorder holds this, so it must be taken out before the fixture is destroyed.
    void TearDown() override { SetDesktopOpener({}); }
    QStringList opened;
};

TEST_F(WebOpenerTest, OnlyHttpAndHttpsAddressesOpen)
{
    // The list includes web schemes without a host, a bare path and the empty text.
    const char *refused[] = {"file:///etc/passwd", "/usr/bin/xterm", "javascript:alert(1)", "ftp://h/x",
                             "smb://server/share", "http://", "https:///path", "xterm", ""};
    for (const char *address : refused) {
        EXPECT_FALSE(IsWebPageAddress(QString::fromLatin1(address))) << address;
        EXPECT_FALSE(OpenWebPage(QString::fromLatin1(address))) << address;
    }
    EXPECT_TRUE(opened.isEmpty()) << opened.join(u' ').toStdString();
    EXPECT_TRUE(OpenWebPage(QStringLiteral("https://example.com/descargas")));
    EXPECT_TRUE(OpenWebPage(QStringLiteral(" HTTP://example.com/a?b=c ")));
    // Blanks around the address are gone and the scheme is in lower case, so the opener receives
    // the parsed URL, not the text as typed.
    EXPECT_EQ(opened, QStringList({QStringLiteral("https://example.com/descargas"), QStringLiteral("http://example.com/a?b=c")}));
}

TEST_F(WebOpenerTest, ShellHelpersHandAddressesToTheSameOpener)
{
    EXPECT_FALSE(ShellOpen(QStringLiteral("smb://server/share")));
    EXPECT_EQ(ShellOpenDocument(QStringLiteral("javascript:alert(1)")), kShellNoAssociation);
    EXPECT_TRUE(opened.isEmpty());
    EXPECT_TRUE(ShellOpen(QStringLiteral("https://example.com/manual")));
    // As with ShellExecute on Windows, a result above 32 means success.
    EXPECT_GT(ShellOpenDocument(QStringLiteral("http://example.com/doc")), 32);
    EXPECT_EQ(opened.size(), 2);
}

} // namespace
