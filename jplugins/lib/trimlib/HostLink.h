#pragma once

// The host function table that Java hands over with initialize: one per process, read by every operation that
// reaches the host.

#include "host/HostView.h"

namespace trimlib {

/// Stores the table (null: none). Later calls replace it.
void setHostTable(const host::HostTable* table);

/// A view of the stored table; every operation answers -1 while there is none.
host::HostView hostApi();

/// True once a table has been stored.
bool hasHostTable();

/// Logs an error of the library through the host: source "TrimLib", the message enclosed in double quotes.
void logError(const host::HostView& api, const char* message);

}  // namespace trimlib
