// Unpacking a downloaded suite archive (gzip-compressed tar) into a folder, refusing every
// entry that would land outside it.
#pragma once

#include <string>

#include "base/error.h"

namespace updater {

// Unpacks `archivePath` into the existing folder `dest`. Regular files get their entry's
// permission bits without set-id, sticky, group-write and world-write bits; folders get 0755;
// a hard link becomes a copy of the file it names; symbolic links and other entry kinds are
// skipped. An absolute entry name, a name with a ".." that leaves `dest`, or a link whose
// target leaves `dest` fails the whole extraction before anything of it is written.
base::Status ExtractTarGz(const std::string& archivePath, const std::string& dest);

}  // namespace updater
