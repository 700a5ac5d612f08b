/*
 * Writes and reads the registration an agent sends to the scheduler. toJSON puts the identifier,
 * connection type, slot count and one object per environment, holding its name, version, three
 * string arrays and vswhere properties, into the message. fromJSON rebuilds each environment by
 * adding an empty VCVars entry for every architecture × VC tools version × SDK version
 * combination. A budget of MaxCombinations, shared by all environments of one message, is spent as
 * the environments are read, and a RangeException refuses the message once it would go negative.
 */
#include "utils/Messages/MsgSchedulerAgentRegister.h"

#include "utils/Build/BuildEnvironment.h"
#include "utils/Messages/MsgJson.h"
#include "utils/Messages/MsgKeys.h"
#include "utils/Messages/MsgNames.h"

#include <Poco/Exception.h>

#include <set>

namespace Quarn::Utils::Messages
{
namespace
{
// The RangeException text thrown when an environment would spend more combinations than the budget
// has left.
const std::string TooManyCombinationsText{"Too many build environment combinations"};

// The array follows the set's sorted order, so the same environment always serialises the same
// way.
Poco::Dynamic::Array stringArray(const std::set<std::string>& values)
{
    return MsgJson::toArray(values, [](const std::string& value) { return Poco::Dynamic::Var(value); });
}

// Duplicate strings in the array collapse into one, so the set can be smaller than the array and a
// repeated value counts only once toward the combination budget.
std::set<std::string> readStringSet(const Poco::JSON::Object::Ptr& object, const std::string& key)
{
    Poco::JSON::Array::Ptr array = MsgJson::readArray(object, key);
    std::set<std::string> values;
    for (unsigned int i = 0; i < array->size(); ++i)
        values.insert(array->get(i).convert<std::string>());
    return values;
}

// Only the three lists of the combinations are written, not their variables; readEnvironment
// rebuilds the combinations by crossing the lists again.
void writeEnvironment(Poco::JSON::Object& object, const Build::BuildEnvironment& environment)
{
    object.set(MsgKeys::VisualStudioName, environment.getName());
    object.set(MsgKeys::VisualStudioVersion, environment.getVersion());
    object.set(MsgKeys::TargetArchitectures, stringArray(environment.getTargetArchitectures()));
    object.set(MsgKeys::VcToolsVersions, stringArray(environment.getVCToolsVersions()));
    object.set(MsgKeys::WindowsSdkVersions, stringArray(environment.getWindowsSDKVersions()));
    object.set(MsgKeys::VswhereProperties, MsgJson::keyValueArray(environment.getVswhereProperties()));
}

// Reads one environment; its combinations are taken from `combinationsLeft`.
std::shared_ptr<Build::BuildEnvironment> readEnvironment(const Poco::JSON::Object::Ptr& object,
                                                         std::size_t& combinationsLeft)
{
    // Every field is read before the budget is checked, so an environment that fails to parse
    // throws without spending any budget.
    const std::set<std::string> architectures = readStringSet(object, MsgKeys::TargetArchitectures);
    const std::set<std::string> vcToolsVersions = readStringSet(object, MsgKeys::VcToolsVersions);
    const std::set<std::string> sdkVersions = readStringSet(object, MsgKeys::WindowsSdkVersions);
    std::map<std::string, std::string> properties;
    MsgJson::readKeyValueArray(object, MsgKeys::VswhereProperties, properties);
    const std::string version = MsgJson::readValue<std::string>(object, MsgKeys::VisualStudioVersion);
    const std::string name = MsgJson::readValue<std::string>(object, MsgKeys::VisualStudioName);

    // Each set holds at most as many entries as the text has elements, so the
    // products below cannot overflow before the limit is passed.
    const std::size_t pairs = architectures.size() * vcToolsVersions.size();
    // The first test also catches a large pair count when the SDK set is empty: then the product
    // is 0, and such an environment adds no combinations and spends nothing. Example: 2
    // architectures, 3 tools versions and 4 SDKs give pairs = 6 and 24 combinations; with 4096
    // left, 4072 remain for the next environment.
    if (pairs > combinationsLeft || pairs * sdkVersions.size() > combinationsLeft)
        throw Poco::RangeException(TooManyCombinationsText);
    // combinationsLeft is the caller's variable, passed by reference, so this subtraction carries
    // over to every later environment of the same message.
    combinationsLeft -= pairs * sdkVersions.size();

    auto environment = std::make_shared<Build::BuildEnvironment>(name, version, properties);
    // Every combination receives this same empty map; the variables themselves come from
    // elsewhere.
    const Build::VCVarsMap noVariables;
    for (const std::string& architecture : architectures)
        for (const std::string& vcToolsVersion : vcToolsVersions)
            for (const std::string& sdkVersion : sdkVersions)
                environment->addVCVars(architecture, vcToolsVersion, sdkVersion, noVariables);
    return environment;
}
} // namespace

MsgSchedulerAgentRegister::MsgSchedulerAgentRegister() : MsgBase(MsgNames::SchedulerAgentRegister) {}

MsgSchedulerAgentRegister::MsgSchedulerAgentRegister(const AgentIdentifier& agentIdentifier,
                                                     const std::string& connectionType,
                                                     Poco::UInt32 numberBuildSlots,
                                                     const Build::BuildEnvironmentMap& buildEnvironments)
    : MsgBase(MsgNames::SchedulerAgentRegister), agent_identifier(agentIdentifier),
      connection_type(connectionType), number_build_slots(numberBuildSlots),
      build_environments(buildEnvironments)
{
}

MsgSchedulerAgentRegister::~MsgSchedulerAgentRegister() = default;

const std::string& MsgSchedulerAgentRegister::messageName()
{
    return MsgNames::SchedulerAgentRegister;
}

std::unique_ptr<MsgSchedulerAgentRegister>
MsgSchedulerAgentRegister::create(const Poco::JSON::Object::Ptr& object)
{
    return createMessage<MsgSchedulerAgentRegister>(object);
}

void MsgSchedulerAgentRegister::toJSON(Poco::JSON::Object& object) const
{
    // The base class writes the envelope members first; the message's own members follow.
    MsgBase::toJSON(object);
    MsgJson::setRecord(object, MsgKeys::AgentIdentifier, agent_identifier);
    object.set(MsgKeys::ConnectionType, connection_type);
    object.set(MsgKeys::NumberBuildSlots, number_build_slots);
    Poco::Dynamic::Array environments;
    // Environments are written in the map's key order, and a null pointer in the map is skipped
    // rather than dereferenced.
    for (const auto& [name, environment] : build_environments)
    {
        if (!environment)
            continue;
        Poco::JSON::Object::Ptr element = MsgJson::newObject();
        writeEnvironment(*element, *environment);
        environments.push_back(element);
    }
    object.set(MsgKeys::BuildEnvironments, environments);
}

void MsgSchedulerAgentRegister::fromJSON(const Poco::JSON::Object::Ptr& object)
{
    MsgBase::fromJSON(object);
    // The identifier is the one optional member; the connection type, slot count and environments
    // must all be present.
    MsgJson::readOptionalRecord(object, MsgKeys::AgentIdentifier, agent_identifier);
    connection_type = MsgJson::readValue<std::string>(object, MsgKeys::ConnectionType);
    number_build_slots = MsgJson::readValue<Poco::UInt32>(object, MsgKeys::NumberBuildSlots);
    // The map is emptied and the budget reset on each call, so reading into a reused message
    // neither keeps old environments nor inherits a spent budget.
    build_environments.clear();
    std::size_t combinationsLeft = MaxCombinations;
    MsgJson::forEachObject(object, MsgKeys::BuildEnvironments,
                           [this, &combinationsLeft](const Poco::JSON::Object::Ptr& element)
                           {
                               std::shared_ptr<Build::BuildEnvironment> environment =
                                   readEnvironment(element, combinationsLeft);
                               // A later environment with the same name replaces the earlier one,
                               // but both have already drawn on the budget.
                               build_environments[environment->getName()] = environment;
                           });
}

// Returns a mutable reference, so callers can change the identifier inside the message without a
// setter.
AgentIdentifier& MsgSchedulerAgentRegister::getAgentIdentifier()
{
    return agent_identifier;
}

void MsgSchedulerAgentRegister::setAgentIdentifier(const AgentIdentifier& agentIdentifier)
{
    agent_identifier = agentIdentifier;
}

std::string MsgSchedulerAgentRegister::getConnectionType() const
{
    return connection_type;
}

void MsgSchedulerAgentRegister::setConnectionType(const std::string& connectionType)
{
    connection_type = connectionType;
}

Poco::UInt32 MsgSchedulerAgentRegister::getNumberBuildSlots() const
{
    return number_build_slots;
}

void MsgSchedulerAgentRegister::setNumberBuildSlots(Poco::UInt32 numberBuildSlots)
{
    number_build_slots = numberBuildSlots;
}

Build::BuildEnvironmentMap MsgSchedulerAgentRegister::getBuildEnvironments() const
{
    return build_environments;
}
} // namespace Quarn::Utils::Messages
