// The date/time dialog and the firmware update list.

#include "TestSupport.h"

#include "comm/ui/DateTimeDlg.h"
#include "comm/ui/FirmwareUpdateListDlg.h"
#include "data/InstConfig.h"
#include "util/MessageBox.h"
#include "util/ui/HelpLayer.h"

#include <QApplication>
#include <QDateEdit>
#include <QDateTime>
#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QTimeEdit>
#include <QTimer>

namespace {

constexpr std::int64_t kNow = 1767225600 + 3 * 3600 + 25 * 60 + 7; // 2026-01-01 03:25:07 UTC
std::int64_t FixedNow() { return kNow; }

class DialogsTest : public AppTest
{
protected:
    void SetUp() override
    {
        AppTest::SetUp();
        CInstConfig::SetNowFunction(&FixedNow);
    }
    void TearDown() override
    {
        CInstConfig::SetNowFunction(nullptr);
        SetHelpOpener({});
        AppTest::TearDown();
    }
    // Runs the dialog's modal loop with `act` queued as its first event.
    template <class D> static int RunWith(D &dlg, std::function<void()> act)
    {
        QTimer::singleShot(0, &dlg, std::move(act));
        return dlg.DoModal();
    }
};

TEST_F(DialogsTest, SyncEndsAtOnceWithThePcTime)
{
    CDateTimeDlg dlg;
    dlg.m_date = dlg.m_time = kNow - 10 * 86400;
    const int result = RunWith(dlg, [&] {
        dlg.findChild<QDateEdit *>(QString::number(CDateTimeDlg::IDC_DATE))->setDate(QDate(2030, 5, 5));
        dlg.findChild<QPushButton *>(QString::number(CDateTimeDlg::IDC_SYNC))->click();
    });
    EXPECT_EQ(result, IDOK);
    EXPECT_EQ(dlg.m_bSyncWithComputer, 1);
    EXPECT_EQ(dlg.m_date, kNow);
    EXPECT_EQ(dlg.m_time, kNow);
}

TEST_F(DialogsTest, AcceptTakesThePickers)
{
    CDateTimeDlg dlg;
    dlg.m_date = dlg.m_time = kNow;
    const int result = RunWith(dlg, [&] {
        dlg.findChild<QDateEdit *>(QString::number(CDateTimeDlg::IDC_DATE))->setDate(QDate(2026, 3, 4));
        dlg.findChild<QTimeEdit *>(QString::number(CDateTimeDlg::IDC_TIME))->setTime(QTime(10, 20, 30));
        dlg.findChild<QPushButton *>(QString::number(IDOK))->click();
    });
    EXPECT_EQ(result, IDOK);
    EXPECT_EQ(dlg.m_bSyncWithComputer, 0);
    const QDateTime date = QDateTime::fromSecsSinceEpoch(dlg.m_date);
    const QDateTime time = QDateTime::fromSecsSinceEpoch(dlg.m_time);
    EXPECT_EQ(date.date(), QDate(2026, 3, 4));
    EXPECT_EQ(time.time(), QTime(10, 20, 30));
}

TEST_F(DialogsTest, CancelKeepsTheValues)
{
    CDateTimeDlg dlg;
    dlg.m_date = dlg.m_time = kNow;
    const int result = RunWith(dlg, [&] {
        dlg.findChild<QDateEdit *>(QString::number(CDateTimeDlg::IDC_DATE))->setDate(QDate(2030, 1, 1));
        dlg.findChild<QPushButton *>(QString::number(IDCANCEL))->click();
    });
    EXPECT_EQ(result, IDCANCEL);
    EXPECT_EQ(dlg.m_date, kNow);
    EXPECT_EQ(dlg.m_bSyncWithComputer, 0);
}

TEST_F(DialogsTest, FirmwareListShowsTheNamesInOrder)
{
    CFirmwareUpdateListDlg dlg;
    dlg.m_names = {QStringLiteral("Q207 12345"), QStringLiteral("Q541 00077")};
    int count = -1;
    QString second;
    const int result = RunWith(dlg, [&] {
        count = dlg.List()->count();
        second = dlg.List()->item(1)->text();
        dlg.findChild<QPushButton *>(QString::number(IDOK))->click();
    });
    EXPECT_EQ(result, IDOK);
    EXPECT_EQ(count, 2);
    EXPECT_EQ(second, QStringLiteral("Q541 00077"));
}

TEST_F(DialogsTest, EmptyFirmwareListStillAsks)
{
    CFirmwareUpdateListDlg dlg;
    int count = -1;
    bool asked = false;
    const int result = RunWith(dlg, [&] {
        count = dlg.List()->count();
        auto *q = dlg.findChild<QLabel *>(QStringLiteral("question"));
        asked = q && q->isVisible() && q->text().contains(QStringLiteral("¿Desea abrir"));
        dlg.findChild<QPushButton *>(QString::number(IDCANCEL))->click();
    });
    EXPECT_EQ(result, IDCANCEL);
    EXPECT_EQ(count, 0);
    EXPECT_TRUE(asked);
}

TEST_F(DialogsTest, F1OpensEachDialogsHelp)
{
    std::vector<QUrl> opened;
    SetHelpOpener([&](const QUrl &u) { opened.push_back(u); return true; });
    CDateTimeDlg a;
    CFirmwareUpdateListDlg b;
    QKeyEvent f1(QEvent::KeyPress, Qt::Key_F1, Qt::NoModifier);
    QApplication::sendEvent(&a, &f1);
    QApplication::sendEvent(&b, &f1);
    ASSERT_EQ(opened.size(), 2u);
    EXPECT_EQ(opened[0], HelpContextUrl(0x20081));
    EXPECT_EQ(opened[1], HelpContextUrl(0x2015C));
}

} // namespace
