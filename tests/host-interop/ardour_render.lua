-- Ardour's side of the Ardour render tests, run by ardour_render.sh and
-- ardour_lv2_render.sh through Ardour's headless Lua session host
-- (ardour*-lua), once per session and case.
--   make DIR NAME FRAMES
--     A 44100 Hz session with one stereo track "input" that holds one region
--     of FRAMES frames, without fades, at the start. The region is bounced
--     silence (the interpreter cannot import a file); the caller then
--     overwrites its two files with the input.
--   export DIR NAME FRAMES PRESET FOLDER CASE [INDEX=VALUE,...] [lv2|saved]
--     Loads the session, inserts a new instance of the VST 2 plug-in into
--     the track, sets its parameters to the normalised values, and exports
--     frames 0 to FRAMES with the export preset PRESET to FOLDER/CASE.wav.
--     With `lv2`, the LV2 plug-in instead (found by its URI through
--     LV2_PATH), INDEX counting its control ports from 0 and each VALUE in
--     the port's unit. With `saved`, no plug-in is inserted: the track's
--     plug-ins play as Ardour restored them from the session file.
--   configure DIR NAME PLUGIN [INDEX=VALUE,...]
--     Loads the session, inserts a new instance of the Linux VST 2 plug-in
--     that Ardour lists as PLUGIN into the track, sets its parameters to the
--     normalised values, as a user's clicks would, and saves the session.
-- Any failure prints one line and ends the interpreter with status 1.
-- Ardour's own heap goes wrong now and then when the objects a script holds
-- (an export above all) are collected after it has torn down what they point
-- to: every one is released, and collected, before the session is closed.
io.stdout:setvbuf("no")

local function fail(message)
  print("ardour_render.lua: " .. message)
  os.exit(1)
end

local function make(dir, name, frames)
  local session = create_session(dir, name, 44100)
  if not session then fail("cannot create a session in " .. dir) end
  local tracks = session:new_audio_track(2, 2, nil, 1, "input", ARDOUR.PresentationInfo.max_order,
                                         ARDOUR.TrackMode.Normal, true)
  if tracks:size() ~= 1 then fail("cannot create the track") end
  local track = tracks:front()
  local region = track:bounce_range(0, frames, ARDOUR.InterThreadInfo(), track:main_outs(), false, "input")
  if region:isnil() then fail("cannot bounce a region of " .. frames .. " frames") end
  local audio = region:to_audioregion()
  audio:set_fade_in_active(false)
  audio:set_fade_out_active(false)
  track:playlist():add_region(region, Temporal.timepos_t(0), 1, false)
  -- New tracks are connected by another thread, which may not have run before the save.
  local master = session:master_out():input()
  for i = 0, 1 do
    local port = track:output():audio(i)
    port:disconnect_all()
    if port:connect(master:audio(i):name()) ~= 0 then fail("cannot connect the track to the master bus") end
  end
  session:save_state("", false, false, false, false, false)
  master, audio, region, track, tracks = nil, nil, nil, nil, nil
  collectgarbage()
  close_session()
end

local LV2_URI = "urn:sine-boost:lv2"

local function export(dir, name, frames, preset, folder, case, settings, format)
  local session = load_session(dir, name)
  if not session then fail("cannot load the session in " .. dir) end
  local track = session:route_by_name("input")
  if track:isnil() then fail("the session has no track \"input\"") end
  local plugin, what
  if format == "saved" then
    plugin = nil
  elseif format == "lv2" then
    plugin = ARDOUR.LuaAPI.new_plugin(session, LV2_URI, ARDOUR.PluginType.LV2, "")
    if plugin:isnil() then fail("Ardour does not list the LV2 plug-in " .. LV2_URI) end
    what = "control port "
  else
    plugin = ARDOUR.LuaAPI.new_plugin(session, "sine_boost", ARDOUR.PluginType.LXVST, "")
    if plugin:isnil() then fail("Ardour does not list the plug-in sine_boost") end
    what = "parameter "
  end
  if plugin then
    if not track:add_processor_by_index(plugin, 0, nil, true) then fail("cannot insert the plug-in") end
    for index, value in (settings or ""):gmatch("(%d+)=([^,]+)") do
      if not ARDOUR.LuaAPI.set_processor_param(plugin, tonumber(index), tonumber(value)) then
        fail("cannot set " .. what .. index .. " to " .. value)
      end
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
  plugin, track = nil, nil
  collectgarbage()
  close_session()
end

local function configure(dir, name, plugin_name, settings)
  local session = load_session(dir, name)
  if not session then fail("cannot load the session in " .. dir) end
  local track = session:route_by_name("input")
  if track:isnil() then fail("the session has no track \"input\"") end
  local plugin = ARDOUR.LuaAPI.new_plugin(session, plugin_name, ARDOUR.PluginType.LXVST, "")
  if plugin:isnil() then fail("Ardour does not list the plug-in " .. plugin_name) end
  if not track:add_processor_by_index(plugin, 0, nil, true) then fail("cannot insert the plug-in") end
  for index, value in (settings or ""):gmatch("(%d+)=([^,]+)") do
    if not ARDOUR.LuaAPI.set_processor_param(plugin, tonumber(index), tonumber(value)) then
      fail("cannot set parameter " .. index .. " to " .. value)
    end
  end
  session:save_state("", false, false, false, false, false)
  plugin, track = nil, nil
  collectgarbage()
  close_session()
end

if arg[1] == "make" then
  make(arg[2], arg[3], tonumber(arg[4]))
elseif arg[1] == "export" then
  export(arg[2], arg[3], tonumber(arg[4]), arg[5], arg[6], arg[7], arg[8], arg[9])
elseif arg[1] == "configure" then
  configure(arg[2], arg[3], arg[4], arg[5])
else
  fail("unknown command " .. tostring(arg[1]))
end
