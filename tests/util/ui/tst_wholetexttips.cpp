// Cells a narrow view cuts show their whole text on hover; cells that fit show no tooltip, and
// a cell's own tooltip is left to the view.

#include "TestSupport.h"
#include "util/ui/WholeTextTips.h"

#include <QApplication>
#include <QHelpEvent>
#include <QTest>
#include <QToolTip>
#include <QTreeWidget>

namespace {

// The tooltip the view shows for the pointer resting on item's middle; empty for none.
QString HoverText(QTreeWidget &tree, QTreeWidgetItem *item)
{
    QToolTip::hideText();
    EXPECT_TRUE(QTest::qWaitFor([] { return !QToolTip::isVisible(); }, 2000));
    const QPoint at = tree.visualItemRect(item).center();
    QHelpEvent help(QEvent::ToolTip, at, tree.viewport()->mapToGlobal(at));
    QApplication::sendEvent(tree.viewport(), &help);
    QApplication::processEvents();
    return QToolTip::isVisible() ? QToolTip::text() : QString();
}

TEST(WholeTextTips, OnlyACutCellShowsItsWholeText)
{
    QTreeWidget tree;
    tree.setHeaderHidden(true);
    tree.setColumnCount(1);
    auto *root = new QTreeWidgetItem(&tree, {QStringLiteral("Sesiones")});
    auto *session = new QTreeWidgetItem(root, {QStringLiteral("Norte")});
    auto *longItem = new QTreeWidgetItem(session, {QStringLiteral("Datos de forma de onda")});
    auto *own = new QTreeWidgetItem(session, {QStringLiteral("Datos de forma de onda con tooltip")});
    own->setToolTip(0, QStringLiteral("su propio texto"));
    tree.expandAll();
    InstallWholeTextTips(&tree);
    EXPECT_TRUE(tree.property("tsrWholeTextTips").toBool());
    tree.resize(600, 200);
    tree.show();
    QApplication::processEvents();

    const auto index = [&](QTreeWidgetItem *item) { return tree.indexFromItem(item); };
    EXPECT_FALSE(IsCellTextCut(&tree, index(longItem)));
    EXPECT_EQ(HoverText(tree, longItem), QString());

    tree.resize(110, 200);
    QApplication::processEvents();
    EXPECT_TRUE(IsCellTextCut(&tree, index(longItem)));
    EXPECT_FALSE(IsCellTextCut(&tree, index(root)));
    EXPECT_EQ(HoverText(tree, longItem), QStringLiteral("Datos de forma de onda"));
    EXPECT_EQ(HoverText(tree, root), QString());
    EXPECT_EQ(HoverText(tree, own), QStringLiteral("su propio texto"));
    QToolTip::hideText();
}

} // namespace
