// The message boxes as a user meets them: F1 in a box opens the help window at the box's own
// topic, else at the topic of the window that raised it.

#include "TestSupport.h"

#include "util/MessageBox.h"
#include "util/ui/HelpLayer.h"
#include "util/ui/QtMessagePresenter.h"

#include <QApplication>
#include <QDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QVBoxLayout>

namespace {

// Records the help addresses instead of showing the help window, so a test can compare which topic
// F1 asked for.
class MessagePresenterTest : public AppTest
{
protected:
    void SetUp() override
    {
        AppTest::SetUp();
        SetHelpOpener([this](const QUrl &url) {
            opened << url;
            return true;
        });
    }
    void TearDown() override
    {
        // The recorder refers to this fixture and must not outlive it.
        SetHelpOpener({});
        AppTest::TearDown();
    }
    // Shows the box and, once it is up, presses F1 in it and then closes it.
    int ShowAndPressF1(QtMessagePresenter &presenter, const MessageBoxRequest &request)
    {
        // Show blocks until the box is answered, so the box is driven by a timer that runs in its
        // event loop. Each tick takes one step: wait for the box, activate it, press F1, close it.
        bool pressed = false;
        QTimer poll;
        poll.setInterval(20);
        QObject::connect(&poll, &QTimer::timeout, [&] {
            auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
            if (!box)
                return;
            // The key reaches the box as a user's would: once the box is the active window.
            if (!pressed && QApplication::activeWindow() != box) {
                // Activation may take effect only after a return to the event loop, so a later
                // tick checks again.
                box->activateWindow();
                return;
            }
            if (!pressed) {
                QWidget *focus = box->focusWidget() ? box->focusWidget() : box;
                QTest::keyClick(focus, Qt::Key_F1);
                pressed = true;
                // Leaves the closing to the next tick, once the key press has been dealt with.
                return;
            }
            // Needs a request with a No button, which MB_YESNO provides; the test then expects
            // IDNO.
            box->button(QMessageBox::No)->click();
        });
        poll.start();
        const int answer = presenter.Show(request);
        poll.stop();
        EXPECT_TRUE(pressed);
        return answer;
    }
    QList<QUrl> opened;
};

TEST_F(MessagePresenterTest, F1InABoxOpensItsTopicOrThatOfTheWindowThatRaisedIt)
{
    // A context without a page leads to the contents, so these topics could not be told apart if
    // their pages were absent.
    ASSERT_TRUE(HasHelpPage(0x20090));
    ASSERT_TRUE(HasHelpPage(0x4000c));
    ASSERT_TRUE(HasHelpPage(0x2008a));
    QWidget main;
    main.resize(300, 200);
    QtMessagePresenter presenter;
    presenter.SetOwner(&main);
    presenter.SetOwnerHelpContext([] { return 0x4000c; });
    main.show();
    main.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&main));

    struct Case
    {
        const char *name;
        // 0 means that the box has no topic of its own.
        int boxContext;
        bool fromDialog;
        int expected;
    };
    const Case cases[] = {
        {"the main window's shown view", 0, false, 0x4000c},
        {"the box's own topic", 0x20090, false, 0x20090},
        {"the dialog that asked", 0, true, 0x2008a},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        opened.clear();
        MessageBoxRequest request;
        request.text = QStringLiteral("¿Continuar?");
        request.caption = QStringLiteral("Tessaro");
        request.type = MB_YESNO | MB_ICONQUESTION;
        request.helpContext = c.boxContext;
        int answer = 0;
        if (c.fromDialog) {
            QDialog dialog(&main);
            // The presenter's owner is still the main window with 0x4000c, so the expected 0x2008a
            // shows that the dialog that raised the box comes first.
            InstallHelpKey(&dialog, 0x2008a);
            auto *edit = new QLineEdit(&dialog);
            (new QVBoxLayout(&dialog))->addWidget(edit);
            // Runs once exec has started its event loop, so the box comes up over an open modal
            // dialog. The accept at the end is what lets exec return.
            QTimer::singleShot(0, &dialog, [&] {
                edit->setFocus();
                answer = ShowAndPressF1(presenter, request);
                dialog.accept();
            });
            dialog.exec();
        } else {
            answer = ShowAndPressF1(presenter, request);
        }
        EXPECT_EQ(answer, IDNO);
        // Exactly one address: the key must not also be answered by the window behind the box.
        ASSERT_EQ(opened.size(), 1);
        EXPECT_EQ(opened.front(), HelpContextUrl(c.expected));
    }
}

} // namespace
