// quarn-default-config <configuration directory>
//
// Writes the default quarn-common.xml into the directory when no such file is
// there (an existing file is never replaced). Exit code 0 when the file is
// there afterwards, 1 otherwise, 64 on a wrong command line.

#include "utils/Config.h"
#include "utils/FoundationTexts.h"

#include <Poco/File.h>
#include <Poco/Path.h>

#include <iostream>

int main(int argc, char** argv)
{
    if (argc != 2)
    {
        std::cerr << "usage: quarn-default-config <configuration directory>\n";
        return 64;
    }
    Poco::Path path(Poco::Path::forDirectory(argv[1]));
    path.setFileName(Quarn::Utils::Texts::COMMON_CONFIG_FILE_NAME);
    const Poco::File file(path.toString());
    Quarn::Utils::writeDefaultCommonConfig(file);
    if (file.exists())
        return 0;
    std::cerr << "quarn-default-config: cannot write " << file.path() << "\n";
    return 1;
}
