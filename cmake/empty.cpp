// Keeps a layer library valid while its folder has no translation unit of its own.
