#include "agent/QuarnApplication.h"
#include "platform/AllocatorCaches.h"
#include "platform/FileSystem.h"
#include "platform/Platform.h"
#include "platform/TerminationSignals.h"
#include "utils/ProgramTexts.h"

#include <Poco/AutoPtr.h>
#include <Poco/Exception.h>

#include <iostream>

namespace
{
// The allocator's arenas: the agent's threads mostly wait on sockets and
// compilers, so a few arenas serve them without contention worth the memory.
constexpr int kAllocatorArenas = 2;
} // namespace

int main(int argc, char** argv)
{
    // Before any thread and before --daemon forks: only the waiting thread takes them.
    Quarn::Platform::blockTerminationSignals();
    Quarn::Platform::ignoreSigPipe();
    // What the service writes in the data directory is its group's, never everybody's.
    Quarn::Platform::restrictCreationModesToGroup();
    // Its many threads handle inputs and objects of megabytes, build after
    // build: what they free goes back to the system instead of growing the
    // allocator's cache (see AllocatorCaches.h).
    Quarn::Platform::boundAllocatorCaches(kAllocatorArenas);
    try
    {
        Poco::AutoPtr<Quarn::Agent::QuarnApplication> application = new Quarn::Agent::QuarnApplication;
        return application->run(argc, argv);
    }
    catch (const Poco::Exception& e)
    {
        std::cerr << e.displayText() << std::endl;
        return Quarn::Utils::ProgramTexts::kExitSoftware;
    }
}
