/*
 * Builds the shared result record; the one-argument form marks every code except None as critical.
 */
#include "ret_info.h"

namespace task {

RetInfo::RetInfo(SuccessType) : _d(container_ptr<Data>::create_join_ptr(Data {None, No}))
{}

RetInfo::RetInfo(Error e)
    : _d(container_ptr<Data>::create_join_ptr(Data {e, (e == None) ? No : Yes}))
{}

RetInfo::RetInfo(Error e, Critical c) : _d(container_ptr<Data>::create_join_ptr(Data {e, c}))
{}

} // namespace task
