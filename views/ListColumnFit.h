#pragma once
// Columns of the views' lists grow to the widest of their texts, their heading and bold cells
// included, so that no value is cut; a column never becomes narrower than it was made.

#include "app/ExtendedMFCListCtrl.h"

#include <QFontMetrics>
#include <QHeaderView>

#include <algorithm>

inline void WidenListColumns(CExtendedMFCListCtrl *list)
{
    const auto *view = static_cast<const QAbstractItemView *>(list);
    QFont bold = list->font();
    bold.setBold(true);
    const QFontMetrics boldMetrics(bold);
    for (int c = 0; c < list->GetColumnCount(); ++c) {
        int need = std::max(view->sizeHintForColumn(c), list->header()->isHidden() ? 0 : list->header()->sectionSizeHint(c));
        for (int r = 0; r < list->GetItemCount(); ++r)
            if (list->IsCellBold(r, c))
                need = std::max(need, boldMetrics.horizontalAdvance(list->GetItemText(r, c)) + 12);
        if (need > list->GetColumnWidth(c))
            list->SetColumnWidth(c, need);
    }
}
