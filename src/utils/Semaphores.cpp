#include "utils/Semaphores.h"

#include "utils/FoundationTexts.h"

#include <Poco/Exception.h>
#include <Poco/Logger.h>

namespace Quarn::Utils
{
void Semaphores::add(Poco::Semaphore* semaphore)
{
    Poco::Mutex::ScopedLock lock(mutex);
    semaphores.insert(semaphore);
}

void Semaphores::remove(Poco::Semaphore* semaphore)
{
    Poco::Mutex::ScopedLock lock(mutex);
    semaphores.erase(semaphore);
}

void Semaphores::broadcast()
{
    Poco::Logger& logger = Poco::Logger::root();
    Poco::Mutex::ScopedLock lock(mutex);
    for (Poco::Semaphore* semaphore : semaphores)
    {
        try
        {
            semaphore->set();
        }
        catch (const Poco::SystemException& e)
        {
            // The POSIX implementation adds its reason after this prefix.
            if (e.message().rfind(Texts::SEMAPHORE_SIGNAL_ERROR_PREFIX, 0) == 0)
            {
                poco_error(logger, Texts::SEMAPHORE_SIGNAL_FAILED);
            }
        }
        catch (const Poco::Exception& e)
        {
            poco_error_f(logger, Texts::SEMAPHORE_BROADCAST_EXCEPTION, e.displayText());
        }
        catch (const std::exception& e)
        {
            poco_error_f(logger, Texts::SEMAPHORE_BROADCAST_STD_EXCEPTION, std::string(e.what()));
        }
        catch (...)
        {
            poco_error(logger, Texts::SEMAPHORE_BROADCAST_UNKNOWN_EXCEPTION);
        }
    }
}

bool Semaphores::tryWait(Poco::Semaphore& semaphore, long milliseconds)
{
    return semaphore.tryWait(milliseconds);
}

void Semaphores::wait(Poco::Semaphore& semaphore)
{
    semaphore.wait();
}

void Semaphores::wait(Poco::Semaphore& semaphore, long milliseconds)
{
    semaphore.wait(milliseconds);
}
} // namespace Quarn::Utils
