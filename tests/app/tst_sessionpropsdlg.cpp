// The operator/site address book dialog: the record's 22 texts in order, its two results, and
// the stored address book it starts from and keeps when no session is concerned.

#include "TestSupport.h"

#include "app/SessionPropertiesDlg.h"
#include "app/TsxDoc.h"
#include "comm/CommServices.h"
#include "util/SessionProperties.h"
#include "util/TickClock.h"

#include <QApplication>
#include <QPlainTextEdit>
#include <QTest>
#include <QTimer>

#include <functional>

namespace {

SessionPropertiesType Filled(const QString &tag)
{
    SessionPropertiesType p;
    for (int i = 0; i < SessionPropertiesType::FieldCount; ++i)
        p.Field(i) = QStringLiteral("%1 %2 ñ").arg(tag).arg(i);
    p.Field(20) = tag + QStringLiteral(" línea 1\nlínea 2");
    return p;
}

// Acts on the dialog once it is shown modally, then closes it.
void WhenShown(std::function<void(CSessionPropertiesDlg &)> act)
{
    QTimer::singleShot(0, [act] {
        auto *dialog = qobject_cast<CSessionPropertiesDlg *>(QApplication::activeModalWidget());
        ASSERT_NE(dialog, nullptr);
        act(*dialog);
    });
}

class SessionPropertiesDlgTest : public AppTest
{
};

TEST_F(SessionPropertiesDlgTest, EditorsFollowTheRecordsOrder)
{
    const SessionPropertiesType record = Filled(QStringLiteral("r"));
    CSessionPropertiesDlg dialog(record, false);
    EXPECT_EQ(dialog.Record(), record);
    for (int i = 0; i < SessionPropertiesType::FieldCount; ++i)
        dialog.SetFieldText(i, QString::number(i * 7));
    const SessionPropertiesType edited = dialog.Record();
    for (int i = 0; i < SessionPropertiesType::FieldCount; ++i)
        EXPECT_EQ(edited.Field(i), QString::number(i * 7)) << i;
}

TEST_F(SessionPropertiesDlgTest, OkUsesTheTextsAndCancelLeavesTheRecord)
{
    SessionPropertiesType record = Filled(QStringLiteral("a"));
    const SessionPropertiesType before = record;
    WhenShown([](CSessionPropertiesDlg &d) { d.reject(); });
    EXPECT_EQ(CSessionPropertiesDlg::Run(record, false, nullptr), CSessionPropertiesDlg::kCancelled);
    EXPECT_EQ(record, before);

    WhenShown([](CSessionPropertiesDlg &d) {
        d.SetFieldText(15, QStringLiteral("sitio@ejemplo.es"));
        d.accept();
    });
    EXPECT_EQ(CSessionPropertiesDlg::Run(record, false, nullptr), CSessionPropertiesDlg::kUseRecord);
    EXPECT_EQ(record.SiteEmail, QStringLiteral("sitio@ejemplo.es"));
    // A session's texts are the session's: the address book is not touched.
    EXPECT_EQ(LoadSessionProperties(), SessionPropertiesType {});
}

TEST_F(SessionPropertiesDlgTest, WithoutASessionTheAddressBookIsOfferedAndKept)
{
    const SessionPropertiesType stored = Filled(QStringLiteral("libreta"));
    ASSERT_TRUE(SaveSessionPropertiesToRegistry(stored));
    SessionPropertiesType record;
    SessionPropertiesType offered;
    WhenShown([&](CSessionPropertiesDlg &d) {
        offered = d.Record();
        d.SetFieldText(6, QStringLiteral("Otra persona"));
        d.accept();
    });
    EXPECT_EQ(CSessionPropertiesDlg::Run(record, true, nullptr), CSessionPropertiesDlg::kUseRecord);
    EXPECT_EQ(offered, stored);
    SessionPropertiesType expected = stored;
    expected.OperatorName = QStringLiteral("Otra persona");
    EXPECT_EQ(record, expected);
    EXPECT_EQ(LoadSessionProperties(), expected);
}

TEST_F(SessionPropertiesDlgTest, TheDocumentShowsTheDialogItIsHanded)
{
    CManualTickClock clock {1000};
    CCommServices services {clock};
    CTsxDoc doc(nullptr, &services);
    SessionPropertiesType record = Filled(QStringLiteral("d"));
    // Without a dialog every request counts as cancelled.
    EXPECT_EQ(doc.ShowSessionPropertiesDialog(record, true, true), 2);

    doc.SetSessionPropertiesDialog([](SessionPropertiesType &r, bool first, bool) {
        return CSessionPropertiesDlg::Run(r, first, nullptr);
    });
    WhenShown([](CSessionPropertiesDlg &d) {
        d.SetFieldText(0, QStringLiteral("Empresa S.A."));
        d.accept();
    });
    EXPECT_EQ(doc.ShowSessionPropertiesDialog(record, false, false), 1);
    EXPECT_EQ(record.OperatorCompany, QStringLiteral("Empresa S.A."));
}

// Texts with line ends of every kind come back as they were when nothing was typed; typed lines
// end as the text's own lines do, CR LF for a text that had none.
TEST_F(SessionPropertiesDlgTest, LineEndsComeBackAsTheyWere)
{
    struct Case
    {
        const char *text;
        const char *typed;   // after a new line typed at the end with "z" on it
    };
    const Case cases[] = {
        {"uno\r\ndos", "uno\r\ndos\r\nz"},
        {"uno\ndos", "uno\ndos\nz"},
        {"uno\rdos", "uno\rdos\rz"},
        {"a\nb\r\nc\rd", "a\nb\r\nc\rd\rz"},
        {"fin\r\n", "fin\r\n\r\nz"},
        {"\r\n\r\n", "\r\n\r\n\r\nz"},
        {"", "\r\nz"},
        {"sola", "sola\r\nz"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << QByteArray(c.text).toPercentEncoding().constData());
        SessionPropertiesType record = Filled(QStringLiteral("f"));
        record.SiteComments = QString::fromLatin1(c.text);
        record.CustomFields = QString::fromLatin1(c.text);
        record.OperatorAddress1 = QString::fromLatin1(c.text);
        {
            CSessionPropertiesDlg dialog(record, false);
            EXPECT_EQ(dialog.Record(), record);
        }
        WhenShown([](CSessionPropertiesDlg &d) {
            auto *comments = qobject_cast<QPlainTextEdit *>(d.FieldEditor(20));
            ASSERT_NE(comments, nullptr);
            comments->setFocus();
            QTest::keyClick(comments, Qt::Key_End, Qt::ControlModifier);
            QTest::keyClick(comments, Qt::Key_Return);
            QTest::keyClick(comments, Qt::Key_Z);
            d.accept();
        });
        SessionPropertiesType edited = record;
        ASSERT_EQ(CSessionPropertiesDlg::Run(edited, true, nullptr), CSessionPropertiesDlg::kUseRecord);
        EXPECT_EQ(edited.SiteComments.toLatin1().toPercentEncoding(), QByteArray(c.typed).toPercentEncoding());
        EXPECT_EQ(edited.CustomFields, record.CustomFields);
        EXPECT_EQ(edited.OperatorAddress1, record.OperatorAddress1);
        // The address book keeps them as they are.
        EXPECT_EQ(LoadSessionProperties(), edited);
    }
}

} // namespace
