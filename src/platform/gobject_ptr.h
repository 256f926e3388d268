#pragma once
// Kept until every file includes platform/owners.h.
#include "platform/owners.h"
