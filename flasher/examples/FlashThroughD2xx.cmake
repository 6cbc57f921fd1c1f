# cmake -DPROGRAM=<flash-example> [-DEMULATOR=<wine>] -DHEX=<file> -DDUMP=<file> -DSTANDIN=<stand-in library>
#       -P FlashThroughD2xx.cmake
# Flashes the HEX file with the example program through the "d2xx" backend and our stand-in FTD2XX library, then
# checks that the image the simulated boot loader accepted holds the file's bytes (sample.hex: 00..1F at 0,
# "Lumetra2" at 0x100). On Windows the library is found by its plain name on the search path, as FTD2XX.DLL is.
get_filename_component(standin_dir ${STANDIN} DIRECTORY)
file(REMOVE ${DUMP})
if(EMULATOR)
  set(env "WINEPATH=${standin_dir}")
else()
  set(env LUMETRA_USB_DRIVER=d2xx "LUMETRA_D2XX_LIBRARY=${STANDIN}")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -E env ${env} "LUMETRA_SIM_DEVICES=Lumetra2 USB Stand-in"
                        "LUMETRA_SIM_FLASH_DUMP=${DUMP}" ${EMULATOR} ${PROGRAM} ${HEX}
                OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE rc)
message(STATUS "${out}${err}")
if(NOT rc EQUAL 0 OR NOT out MATCHES "flashFirmware: 0")
  message(FATAL_ERROR "flash-example failed (${rc})")
endif()
if(NOT EXISTS ${DUMP})
  message(FATAL_ERROR "the boot loader accepted no image")
endif()
file(READ ${DUMP} head LIMIT 32 HEX)
file(READ ${DUMP} name OFFSET 256 LIMIT 8 HEX)
if(NOT head STREQUAL "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f" OR
   NOT name STREQUAL "4c756d6574726132")
  message(FATAL_ERROR "flashed image differs from the HEX file: ${head} ... ${name}")
endif()
