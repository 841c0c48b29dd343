#include "app/OnlineServiceBases.h"

namespace {

OnlineServiceBases &processBases()
{
    static OnlineServiceBases bases;
    return bases;
}

} // namespace

OnlineServiceBases OnlineServiceBases::processDefault()
{
    return processBases();
}

void OnlineServiceBases::setProcessDefault(const OnlineServiceBases &bases)
{
    processBases() = bases;
}
