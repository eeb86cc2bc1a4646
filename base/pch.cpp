// The source of the precompiled-header targets (quorin_pch, quorin_test_pch in
// the top CMakeLists.txt): it compiles the headers once per tree.
