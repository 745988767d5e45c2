#include "iptcCore.h"

TIPTCdata::TIPTCdata(TimgData* owner) : container(owner) {}
TIPTCdata::~TIPTCdata() = default;
