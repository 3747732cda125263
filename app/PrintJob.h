#pragma once
// One print job of a view onto a device: begin, the pages, end, the way the views print
// both to a printer and to a preview.

#include "app/PrintInfo.h"

#include <QPaintDevice>
#include <QPainter>

#include <functional>

// begin(painter, info) prepares the job and returns its last page; page(painter, info)
// prints info.m_nCurPage; end(painter, info) tidies up. newPage, when given, starts each
// page after the first and stops the job when it fails. Returns the pages printed.
template <typename Begin, typename Page, typename End>
int RunPrintJob(QPaintDevice &device, const std::function<bool()> &newPage, Begin begin, Page page, End end)
{
    QPainter painter;
    if (!painter.begin(&device))
        return 0;
    CPrintInfo info;
    const unsigned last = begin(painter, info);
    int printed = 0;
    for (unsigned p = 1; p <= last; ++p) {
        if (p > 1 && newPage && !newPage())
            break;
        info.m_nCurPage = p;
        page(painter, info);
        ++printed;
    }
    end(painter, info);
    painter.end();
    return printed;
}
