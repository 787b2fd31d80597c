#pragma once

#include <QMetaObject>

// Base of the types a SOAP service sends and receives: each published property of a derived class is one XML
// element, in the order the class declares it.
class TRemotable {
    Q_GADGET

public:
    TRemotable() = default;
    virtual ~TRemotable() = default;
    TRemotable(const TRemotable&) = default;
    TRemotable& operator=(const TRemotable&) = default;
};
