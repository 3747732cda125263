/*
 * Stretches its form over the whole widget and keeps the list on it disabled and hidden from the
 * first update on. Drawing works for printing alone: the title goes on page 1, then the hidden
 * list prints its part of the page.
 */
#include "app/TsxDirView.h"

#include "app/ExtendedMFCListCtrl.h"

#include <QPainter>
#include <QResizeEvent>

CTsxDirView::CTsxDirView(QWidget *parent) : CDisplayDataView(IDD, parent), m_list(new CExtendedMFCListCtrl(Form()))
{
    m_list->setObjectName(QString::number(IDC_LIST));
}

void CTsxDirView::OnInitialUpdate()
{
    m_strTitle.clear();
    CDisplayDataView::OnInitialUpdate();
    m_list->setEnabled(false);
    m_list->hide();
    RecalcLayout();
}

void CTsxDirView::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    Form()->setGeometry(0, 0, width(), height());
}

void CTsxDirView::OnDraw(QPainter *painter)
{
    if (!m_bPrinting || !painter || m_bDrawing)
        return;
    // Turns away a nested call that arrives while the list is printing.
    m_bDrawing = true;
    if (m_nCurPage == 1)
        painter->drawText(QRect(m_rcPage.left, m_rcPage.top, m_rcPage.Width(), m_rcPage.Height()),
                          Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap | Qt::TextExpandTabs, m_strTitle);
    m_list->PrintPage(*painter, m_nCurPage, -1);
    m_bDrawing = false;
}
