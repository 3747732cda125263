#include "util/ui/WholeTextTips.h"

#include <QAbstractItemView>
#include <QHelpEvent>
#include <QObject>
#include <QToolTip>

namespace {

class CWholeTextTipFilter : public QObject
{
public:
    explicit CWholeTextTipFilter(QAbstractItemView *view) : QObject(view), m_view(view) {}

    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() != QEvent::ToolTip || watched != m_view->viewport())
            return false;
        const auto *help = static_cast<QHelpEvent *>(event);
        const QModelIndex index = m_view->indexAt(help->pos());
        if (!index.isValid() || index.data(Qt::ToolTipRole).isValid())
            return false;   // the view's own handling
        if (IsCellTextCut(m_view, index))
            QToolTip::showText(help->globalPos(), index.data(Qt::DisplayRole).toString(), m_view->viewport(),
                               m_view->visualRect(index));
        else
            QToolTip::hideText();
        return true;
    }

private:
    QAbstractItemView *m_view;
};

} // namespace

bool IsCellTextCut(const QAbstractItemView *view, const QModelIndex &index)
{
    if (!view || !index.isValid() || index.data(Qt::DisplayRole).toString().isEmpty())
        return false;
    const QRect cell = view->visualRect(index);
    const QRect shown = cell & view->viewport()->rect();
    return view->sizeHintForIndex(index).width() > shown.width();
}

void InstallWholeTextTips(QAbstractItemView *view)
{
    if (!view || view->property("tsrWholeTextTips").toBool())
        return;
    view->setProperty("tsrWholeTextTips", true);
    view->viewport()->installEventFilter(new CWholeTextTipFilter(view));
}
