#pragma once

// The body of the Builder's dispatch thread "Builder".

#include <Poco/Runnable.h>

#include <string>

namespace Quarn::Agent
{
class Builder;

class BuilderThreadRunnable : public Poco::Runnable
{
public:
    explicit BuilderThreadRunnable(Builder& builder);
    ~BuilderThreadRunnable() override;

    // Runs the Builder's dispatch until it stops.
    void run() override;

private:
    Builder& builder;
    std::string threadName;
};
} // namespace Quarn::Agent
