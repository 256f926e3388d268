#pragma once
// The resource registry: named values embedded in the program image and
// registered at start-up (the window layout, the program icon).

#include <initializer_list>
#include <string>
#include <string_view>

#include "platform/owners.h"

typedef struct _GdkPixbuf GdkPixbuf;

namespace platform {

struct ResourceEntry {
  std::string name;        // matched without regard to ASCII letter case
  std::string type;        // stored upper-cased
  std::string_view value;  // the registered pieces, joined
  std::string joined;      // where value points when there were several pieces
};

// Appends an entry; the value type is upper-cased and the pieces joined. A
// single piece is kept where it is, unjoined (the files compiled into the
// program, string literals): it must stay for the whole run.
void AddResource(std::string_view name, std::string_view type,
                 std::initializer_list<std::string_view> pieces);

// The first entry of that name, any letter case; the type takes no part.
// Null when there is none.
const ResourceEntry* FindResource(std::string_view name);

// The bytes of a file compiled into the program (GResource path), empty
// when there is none.
std::string_view EmbeddedData(const char* path);

// Decodes a picture of the given loader type ("ico", "png"); raises
// Exception when the bytes are not such a picture.
GObjectPtr<GdkPixbuf> LoadPixbuf(std::string_view bytes, const char* type);

}  // namespace platform
