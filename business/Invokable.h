#pragma once

// Base of the SOAP service interfaces. A derived interface names itself with a static `IID` (QUuid) and a
// static `Nome`, which is how the interface registry knows it.
class IInvokable {
public:
    virtual ~IInvokable() = default;
};
