#include "commands/kivu.h"

namespace communication {

namespace {

// Lets the generic content writer run on a prepared copy
struct KivuUserAuthContent
{
    data::KivuUserAuth& value;

    template<typename Packer>
    Packer& jserialize(Packer& p)
    {
        return value.jserialize(p);
    }
};

} // namespace

template<>
SResult Message::writeJsonContent(const data::KivuUserAuth& value)
{
    data::KivuUserAuth content = value;
    if (type() == Type::Answer)
        content.password.clear();
    return writeJsonContent(KivuUserAuthContent {content});
}

} // namespace communication
