// Placeholder until the escaping tables land.
namespace fw {}
