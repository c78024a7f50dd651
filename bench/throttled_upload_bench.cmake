# Click to answer over a throttled link (bench/throttled_upload_bench.py runs it).
add_executable(throttled_upload_bench throttled_upload_bench.cpp)
target_link_libraries(throttled_upload_bench PRIVATE transmission_compression)
