#pragma once
// The report commands of the document's menus. They live above the application (report/ui),
// which the document cannot see: the program's start-up makes them and hands them to the frame,
// whose command table calls them.

class IReportCommands
{
public:
    virtual ~IReportCommands() = default;
    // File > "Crear un informe Quadrel" (command 142).
    virtual void OnFileQuadrelReport() = 0;
    // Tools > "Seleccionar el modelo" (command 175).
    virtual void OnToolsSelectTemplate() = 0;
};
