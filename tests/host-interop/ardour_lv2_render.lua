-- Ardour's side of the Ardour LV2 render test, run by ardour_lv2_render.sh
-- through Ardour's headless Lua session host (ardour*-lua), once per case.
--   export DIR NAME FRAMES PRESET FOLDER CASE [INDEX=VALUE,...]
--     Loads the session that ardour_render.lua made, inserts a new instance
--     of the LV2 plug-in (found by its URI through LV2_PATH) into the track,
--     sets its control ports (INDEX counts the control ports from 0) to the
--     values, in the ports' units, and exports frames 0 to FRAMES with the
--     export preset PRESET to FOLDER/CASE.wav.
-- Any failure prints one line and ends the interpreter with status 1.
-- Ardour's Lua host itself crashes now and then when export objects stay
-- alive: the export job is released right after its export, and the track
-- and the plug-in before the session is closed.
io.stdout:setvbuf("no")

local URI = "urn:sine-boost:lv2"

local function fail(message)
  print("ardour_lv2_render.lua: " .. message)
  os.exit(1)
end

local function export(dir, name, frames, preset, folder, case, settings)
  local session = load_session(dir, name)
  if not session then fail("cannot load the session in " .. dir) end
  local track = session:route_by_name("input")
  if track:isnil() then fail("the session has no track \"input\"") end
  local plugin = ARDOUR.LuaAPI.new_plugin(session, URI, ARDOUR.PluginType.LV2, "")
  if plugin:isnil() then fail("Ardour does not list the LV2 plug-in " .. URI) end
  if not track:add_processor_by_index(plugin, 0, nil, true) then fail("cannot insert the plug-in") end
  for index, value in (settings or ""):gmatch("(%d+)=([^,]+)") do
    if not ARDOUR.LuaAPI.set_processor_param(plugin, tonumber(index), tonumber(value)) then
      fail("cannot set control port " .. index .. " to " .. value)
    end
  end
  local job = session:simple_export()
  if not job:set_preset(preset) then fail("Ardour does not know the export preset " .. preset) end
  job:set_name(case)
  job:set_folder(folder)
  job:set_range(0, frames)
  local written = job:run_export()
  job = nil
  collectgarbage()
  if not written then fail("the export of " .. case .. " failed") end
  plugin = nil
  track = nil
  collectgarbage()
  close_session()
end

if arg[1] == "export" then
  export(arg[2], arg[3], tonumber(arg[4]), arg[5], arg[6], arg[7], arg[8])
else
  fail("unknown command " .. tostring(arg[1]))
end
