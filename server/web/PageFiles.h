// PageFiles.h: the web client's files, compiled into the program from server/web/page/.
#pragma once

#include <span>
#include <string_view>

namespace zorim {

struct PageFile {
  std::string_view path;  // "/zorim.js"; the page itself is "/index.html"
  std::string_view contentType;
  std::string_view bytes;
};

std::span<const PageFile> PageFiles();

}  // namespace zorim
