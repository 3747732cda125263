#pragma once
// What the document needs of the session parameters sheet and of the report and export
// commands, which live above it: the program's start-up hands the document an object that
// implements them.

#include "data/RecSession.h"
#include "data/SessionHeader.h"

#include <QString>
#include <QStringList>

#include <vector>

class CTsxDoc;

// What the sheet shows and, after OK, what the user made of it.
struct SessionSheetData
{
    CRecSession *session = nullptr;
    bool exceptionPageOnly = false;   // only the exception page (the export selection's button)
    bool withExceptionPage = false;   // the configuration offers exception limits
    QString instrumentName;
    QString location;
    QString sessionName;
    std::vector<ExceptionLimitType> limits;
    QStringList units;                // one per limit row
    CSessionHeader header;            // the working copy of the session's header
};

class ISessionSheetHandler
{
public:
    virtual ~ISessionSheetHandler() = default;
    // Shows the sheet modally; true on OK with the results in data. The report page writes
    // into the session itself on OK.
    virtual bool RunSessionSheet(CTsxDoc &doc, SessionSheetData &data) = 0;
    // File > Word report and File > Export to a spreadsheet.
    virtual void OnFileWordReport(CTsxDoc &doc) = 0;
    virtual void OnFileExportSpreadsheet(CTsxDoc &doc) = 0;
};
