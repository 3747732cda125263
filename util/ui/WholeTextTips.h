#pragma once
// Item views whose cells may be narrower than their texts: resting the pointer on a cell that
// shows only part of its text (cut by its column or by the edge of the view) shows the whole
// text as a tooltip. A cell with a tooltip of its own keeps it.

class QAbstractItemView;
class QModelIndex;

void InstallWholeTextTips(QAbstractItemView *view);
// True when the cell's text does not fit what the view shows of the cell.
bool IsCellTextCut(const QAbstractItemView *view, const QModelIndex &index);
