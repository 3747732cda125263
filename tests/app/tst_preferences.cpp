// The document's settings in a temporary profile: every preference flag, colour, exception-limit
// row and operator/site text written and read back, and the commands that edit them.

#include "TestSupport.h"

#include "app/ToolsOptions.h"
#include "app/TsxDoc.h"
#include "app/TsxTraceColorsDlg.h"
#include "comm/CommServices.h"
#include "comm/InstCommTsr.h"
#include "data/QuantityColorTable.h"
#include "util/AppProfile.h"
#include "util/ResString.h"
#include "util/SessionProperties.h"
#include "util/WebOpener.h"

namespace {

class Tree : public IDocumentTree
{
public:
    bool IsInstrumentSelected() const override { return instrumentId != 0; }
    int GetSelectedInstrumentId() const override { return instrumentId; }
    int GetSelectedSessionKey() const override { return sessionKey; }
    CRecSession *GetSelectedSession() const override { return nullptr; }
    void SetInstrumentStateImage(int, int) override {}
    int sessionKey = 9999;
    int instrumentId = 0;
};

class Hints : public IDocumentView
{
public:
    void OnUpdate(const void *, ViewHint hint, const ViewHintPayload &) override { heard.push_back(hint); }
    std::vector<ViewHint> heard;
};

// The dialogs answered by the test.
class Doc : public CTsxDoc
{
public:
    using CTsxDoc::CTsxDoc;
    int ShowSessionPropertiesDialog(SessionPropertiesType &p, bool first, bool second) override
    {
        asked.push_back({first, second});
        seen = p;
        if (result != 2)
            p = answer;
        return result;
    }
    bool RunOptionsDialog(CToolsOptions &dialog) override
    {
        ++optionsRuns;
        if (onOptions)
            onOptions(dialog);
        return optionsOk;
    }
    bool RunColorsDialog(std::vector<ColorChangeInfo> &colors) override
    {
        labels.clear();
        for (ColorChangeInfo &c : colors) {
            labels << c.name;
            if (colorsOk)
                *c.target = c.defaultColor ^ 0x010203u;
        }
        return colorsOk;
    }

    std::vector<std::pair<bool, bool>> asked;
    SessionPropertiesType seen, answer;
    int result = 1;
    int optionsRuns = 0;
    bool optionsOk = true;
    std::function<void(CToolsOptions &)> onOptions;
    bool colorsOk = true;
    QStringList labels;
};

SessionPropertiesType Filled(const QString &tag)
{
    SessionPropertiesType p;
    for (int i = 0; i < SessionPropertiesType::FieldCount; ++i)
        p.Field(i) = QStringLiteral("%1 campo %2 ñ").arg(tag).arg(i);
    return p;
}

class PreferencesTest : public AppTest
{
protected:
    void TearDown() override
    {
        ResetQuantityColors();
        ResetInputTraceColors();
    }
    CManualTickClock clock {1000};
    CCommServices services {clock};
};

using Flag = std::uint8_t CTsxDoc::*;
const std::vector<std::pair<const char *, Flag>> kFlags = {
    {"DownloadingWarningOnProgClose", &CTsxDoc::m_DownloadingWarningOnProgClose},
    {"ReconnectOnProgOpen", &CTsxDoc::m_ReconnectOnProgOpen},
    {"ResumeDownloadOnProgOpen", &CTsxDoc::m_ResumeDownloadOnProgOpen},
    {"DownloadTrend", &CTsxDoc::m_DownloadTrend},
    {"DownloadHarm", &CTsxDoc::m_DownloadHarm},
    {"DownloadAllWhenDownloadOnProgOpen", &CTsxDoc::m_DownloadAllWhenDownloadOnProgOpen},
    {"DashedLineForOverRange", &CTsxDoc::m_DashedLineForOverRange},
    {"CheckNewFirmware", &CTsxDoc::m_CheckNewFirmware},
    {"CheckNewSoftware", &CTsxDoc::m_CheckNewSoftware},
};

TEST_F(PreferencesTest, EveryFlagRoundTripsAlone)
{
    for (const auto &[name, member] : kFlags) {
        SCOPED_TRACE(name);
        {
            Doc doc(nullptr, &services);
            for (const auto &[other, m] : kFlags)
                doc.*m = 1;
            doc.*member = 0;
            doc.SavePreferences();
        }
        EXPECT_EQ(TsrProfile().GetProfileInt(QStringLiteral("Settings"), QString::fromLatin1(name), 7), 0);
        Doc doc(nullptr, &services);
        for (const auto &[other, m] : kFlags)
            EXPECT_EQ(doc.*m, m == member ? 0 : 1) << other;
    }
}

TEST_F(PreferencesTest, ExceptionRowsWrittenUnderTheirKeyInTheCLocale)
{
    Doc doc(nullptr, &services);
    ExceptionLimitType named;
    named.SettingName = QStringLiteral("LimiteV1");
    named.ExceptionType = 0;
    named.Inclusive = 1;
    named.UpperLimit = 10.5;
    named.LowerLimit = -2;
    ExceptionLimitType unnamed = named;
    unnamed.SettingName.clear();
    doc.m_ExceptionLimits = {named, unnamed};
    doc.SavePreferences();
    EXPECT_EQ(TsrProfile().GetProfileString(QStringLiteral("Settings"), QStringLiteral("LimiteV1")),
              QStringLiteral("0;1;10.500000;-2.000000;"));
    EXPECT_EQ(TsrProfile().GetSectionEntries(QStringLiteral("Settings")).size(), qsizetype(kFlags.size() + 1));
}

TEST_F(PreferencesTest, OptionsOkWritesAllFlagsAndSendsHint11CancelChangesNothing)
{
    Doc doc(nullptr, &services);
    Hints hints;
    doc.AddView(&hints);
    doc.optionsOk = false;
    doc.onOptions = [](CToolsOptions &d) { d.m_bCheckNewFirmware = false; };
    doc.OnToolsOptions();
    EXPECT_EQ(doc.m_CheckNewFirmware, 1);
    EXPECT_TRUE(TsrProfile().GetSectionEntries(QStringLiteral("Settings")).isEmpty());
    EXPECT_TRUE(hints.heard.empty());

    doc.optionsOk = true;
    doc.onOptions = [](CToolsOptions &d) {
        EXPECT_TRUE(d.m_bCheckNewFirmware && d.m_bCheckNewSoftware && d.m_bDashedOverRange);
        d.m_bDashedOverRange = false;
    };
    doc.OnToolsOptions();
    EXPECT_EQ(TsrProfile().GetSectionEntries(QStringLiteral("Settings")).size(), qsizetype(kFlags.size()));
    EXPECT_EQ(hints.heard, std::vector<ViewHint> {ViewHint::OptionsChanged});
    Doc reread(nullptr, &services);
    EXPECT_FALSE(reread.IsDashedLineForOverRange());
    EXPECT_EQ(reread.m_CheckNewFirmware, 1);
}

TEST_F(PreferencesTest, ColoursChosenInTheDialogAreStoredAndReadBack)
{
    std::vector<ColorRef> chosen;
    {
        Doc doc(nullptr, &services);
        Hints hints;
        doc.AddView(&hints);
        doc.OnToolsColors();
        ASSERT_EQ(doc.labels.size(), qsizetype(kQuantityColorCount + 2));
        EXPECT_EQ(doc.labels.front(), LoadResString(Str::k119_Canal) + QStringLiteral(" V1"));
        EXPECT_EQ(doc.labels.back(), LoadResString(Str::k1687_SeleccionCursor));
        EXPECT_EQ(hints.heard, std::vector<ViewHint> {ViewHint::ColorsChanged});
        for (int i = 0; i < kQuantityColorCount; ++i)
            chosen.push_back(QuantityColorTable[size_t(i)].color);
        EXPECT_EQ(doc.m_GraphBackgroundColor, CTsxDoc::kDefaultGraphBackground ^ 0x010203u);
        InputTraceColorTable[0].color = 0x123456;
        std::vector<ColorChangeInfo> none;
        doc.EditColors(&none); // saves the trace table as well
    }
    ResetQuantityColors();
    ResetInputTraceColors();
    Doc doc(nullptr, &services);
    doc.LoadAddressBook(); // the colours are read with the list
    for (int i = 0; i < kQuantityColorCount; ++i)
        EXPECT_EQ(QuantityColorTable[size_t(i)].color, chosen[size_t(i)]) << i;
    EXPECT_EQ(InputTraceColorTable[0].color, 0x123456u);
    EXPECT_EQ(doc.m_GraphBackgroundColor, CTsxDoc::kDefaultGraphBackground ^ 0x010203u);
    EXPECT_EQ(doc.m_CursorColor, CTsxDoc::kDefaultCursorColor ^ 0x010203u);
}

TEST_F(PreferencesTest, CancelledColoursChangeNothing)
{
    Doc doc(nullptr, &services);
    doc.colorsOk = false;
    doc.OnToolsColors();
    EXPECT_TRUE(TsrProfile().GetSectionEntries(QStringLiteral("Colors")).isEmpty());
    EXPECT_TRUE(TsrProfile().GetSectionEntries(QStringLiteral("Inst7300")).isEmpty());
}

TEST_F(PreferencesTest, AddressBookWithoutSessionStoresNothing)
{
    Doc doc(nullptr, &services);
    Tree tree;
    doc.SetTree(&tree);
    doc.answer = Filled(QStringLiteral("x"));
    doc.OnEditAddressBook();
    ASSERT_EQ(doc.asked.size(), 1u);
    EXPECT_EQ(doc.asked[0], (std::pair<bool, bool> {true, false}));
    EXPECT_EQ(LoadSessionProperties(), SessionPropertiesType {});
}

TEST_F(PreferencesTest, AddressBookOfASessionRoundTripsEveryText)
{
    Doc doc(nullptr, &services);
    Tree tree;
    doc.SetTree(&tree);
    CRecSession *session = doc.CreateSession();
    tree.sessionKey = session->GetSessionId();
    const SessionPropertiesType first = Filled(QStringLiteral("a"));
    CopySessionPropertiesToHeader(first, session->Header());

    // Cancelled: header and modified flag stay.
    doc.result = 2;
    doc.answer = Filled(QStringLiteral("b"));
    doc.OnEditAddressBook();
    EXPECT_EQ(doc.seen, first);
    EXPECT_EQ(doc.asked.back(), (std::pair<bool, bool> {false, false}));
    SessionPropertiesType now;
    CopyHeaderToSessionProperties(session->Header(), now);
    EXPECT_EQ(now, first);
    EXPECT_FALSE(session->m_modified);
    EXPECT_EQ(LoadSessionProperties(), SessionPropertiesType {});

    doc.result = 1;
    doc.OnEditAddressBook();
    CopyHeaderToSessionProperties(session->Header(), now);
    EXPECT_EQ(now, doc.answer);
    EXPECT_TRUE(session->m_modified);
    // Every text, the site e-mail among them, comes back from the shared profile.
    EXPECT_EQ(LoadSessionProperties(), doc.answer);
}

TEST_F(PreferencesTest, ChannelColourGoesToItsQuantity)
{
    Doc doc(nullptr, &services);
    Tree tree;
    doc.SetTree(&tree);
    const int va = [] {
        for (int r = 0; r < kQuantityColorCount; ++r)
            if (QString::fromUtf16(QuantityColorTable[size_t(r)].shortName) == u"VA")
                return r;
        return -1;
    }();
    ASSERT_GE(va, 0);

    // The derived third channel of the volt-ampere model is drawn as VA.
    auto entry = doc.NewInstrumentEntry();
    entry->SetInstComm(std::make_unique<CInstCommTsr>(services));
    entry->GetInstComm()->m_Config.InstrumentModel = CInstConfig::kModelVoltAmp;
    tree.instrumentId = doc.InsertInstrument(std::move(entry))->m_nInstrumentId;
    std::uint32_t channel[3] = {1, 2, 3};
    doc.EditChannelColors({{&channel[0], 1}, {&channel[1], 2}, {&channel[2], 3}});
    ASSERT_EQ(doc.labels.size(), 5);
    EXPECT_EQ(doc.labels[2], LoadResString(Str::k119_Canal) + QStringLiteral(" VA"));
    EXPECT_EQ(QuantityColorTable[size_t(va)].color, channel[2]);
    EXPECT_EQ(channel[2], 3u ^ 0x010203u);

    // Cancelled: the table keeps its colour.
    doc.colorsOk = false;
    const ColorRef before = QuantityColorTable[size_t(va)].color;
    channel[2] = 77;
    doc.EditChannelColors({{&channel[2], 3}});
    EXPECT_EQ(QuantityColorTable[size_t(va)].color, before);
}

} // namespace

namespace {

TEST_F(PreferencesTest, ManualOpensTheEditionsWebPage)
{
    QList<QUrl> opened;
    SetDesktopOpener([&](const QUrl &url) {
        opened.append(url);
        return true;
    });
    Doc doc(nullptr, &services);
    const int edition = TsrProfile().DistType();
    for (int type : {1, 2}) {
        TsrProfile().SetDistType(type);
        doc.OnHelpManual();
    }
    TsrProfile().SetDistType(edition);
    SetDesktopOpener({});
    ASSERT_EQ(opened.size(), 2);
    EXPECT_EQ(opened[0], QUrl(LoadResString(2453)));
    EXPECT_EQ(opened[1], QUrl(LoadResString(2452)));
    for (const QUrl &url : opened)
        EXPECT_EQ(url.scheme(), QStringLiteral("https"));
}

} // namespace
