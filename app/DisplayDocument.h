#pragma once
// What a data view asks of the document: the objects it shows, found again by their key.

class CRecSession;

class IDisplayDocument
{
public:
    virtual ~IDisplayDocument() = default;
    // The open session of that id; null when there is none.
    virtual CRecSession *FindSession(int key) const = 0;
};
