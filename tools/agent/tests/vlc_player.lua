-- A VLC interface (vlc -I luaintf --lua-intf vlc_player) that uses VLC's own
-- UPnP discovery as a user of its playlist does: it waits for the media
-- server named OVMS_VLC_NAME, opens it and its folders (VLC browses each with
-- its own ContentDirectory client), then plays each item whose title is in
-- OVMS_VLC_PLAY (space separated) until VLC's clock for it passes
-- OVMS_VLC_PAST_US microseconds.  One line per step goes to the file
-- OVMS_VLC_OUT: "found", "folder", "item", "played", then "done", or "FAIL: ..."
-- and the interface quits VLC.  Every wait is bounded.
local out = assert(io.open(os.getenv("OVMS_VLC_OUT"), "w"))
local function say(line)
    out:write(line, "\n")
    out:flush()
end

local name = os.getenv("OVMS_VLC_NAME")
local past = tonumber(os.getenv("OVMS_VLC_PAST_US") or "500000")
local wanted = {}
for title in string.gmatch(os.getenv("OVMS_VLC_PLAY") or "", "%S+") do
    wanted[#wanted + 1] = title
end

local function pause(ms)
    vlc.misc.mwait(vlc.misc.mdate() + ms * 1000)
end

-- Polls condition() every 50 ms, at most seconds; its last value.
local function wait_for(seconds, condition)
    local result = condition()
    for _ = 1, seconds * 20 do
        if result then
            return result
        end
        pause(50)
        result = condition()
    end
    return result
end

local function find(node, matches)
    if matches(node) then
        return node
    end
    for _, child in ipairs(node.children or {}) do
        local found = find(child, matches)
        if found then
            return found
        end
    end
    return nil
end

local function node_by_id(id)
    return find(vlc.playlist.get("root", false), function(n)
        return n.id == id
    end)
end

-- Starts the item once VLC has stopped what it played before (VLC runs
-- with --play-and-stop: nothing else starts after it), then polls
-- condition() for at most seconds.  VLC can drop a request (one that met
-- the end of an earlier one still on its way) and stay stopped; so while
-- condition() does not hold, a poll that finds VLC stopped, as the poll
-- before it did, makes the request again.  A request that VLC has not
-- taken yet is the same one made again, and once VLC runs the item it is
-- not stopped: nothing is asked while it plays.
local function open_until(id, seconds, condition)
    vlc.playlist.stop()
    wait_for(10, function()
        return vlc.playlist.status() == "stopped"
    end)
    vlc.playlist.gotoitem(id)
    local again, just_asked = 0, true
    local result = wait_for(seconds, function()
        local result = condition()
        if result then
            return result
        end
        if vlc.playlist.status() ~= "stopped" or just_asked then
            just_asked = false
        else
            again = again + 1
            just_asked = true
            vlc.playlist.gotoitem(id)
        end
        return nil
    end)
    if again > 0 then
        say("asked again " .. again .. " times for " .. id)
    end
    return result
end

local function finish(line)
    say(line)
    vlc.playlist.stop()
    out:close()
    vlc.misc.quit()
end

local function run()
    vlc.sd.add("upnp")
    local server = wait_for(30, function()
        return find(vlc.playlist.get("root", false), function(n)
            return n.name == name
        end)
    end)
    if not server then
        return "FAIL: no server named " .. name
    end
    say("found " .. server.name .. " " .. (server.path or ""))

    -- Opening a folder item makes VLC browse it; its children appear below it.
    local items, pending = {}, { server.id }
    local opened = 0
    while #pending > 0 and opened < 32 do
        local id = table.remove(pending)
        opened = opened + 1
        local node = open_until(id, 15, function()
            local n = node_by_id(id)
            return n and n.children and #n.children > 0 and n
        end)
        if not node then
            return "FAIL: folder " .. id .. " shows no children"
        end
        say("folder " .. node.name .. " " .. #node.children)
        for _, child in ipairs(node.children) do
            local path = child.path or ""
            if string.match(path, "^upnp://") then
                pending[#pending + 1] = child.id
            else
                items[child.name] = child
                say("item " .. child.name .. " " .. path)
            end
        end
    end

    for _, title in ipairs(wanted) do
        local item = items[title]
        if not item then
            return "FAIL: no item " .. title
        end
        local reached = open_until(item.id, 20, function()
            local input = vlc.object.input()
            local current = vlc.input.item()
            if not input or not current or current:uri() ~= item.path then
                return nil
            end
            local time = vlc.var.get(input, "time")
            return time and time > past and time
        end)
        if not reached then
            return "FAIL: " .. title .. " did not play past " .. past .. " us"
        end
        say("played " .. title .. " " .. reached .. " " .. item.path)
    end
    return "done"
end

local ok, result = pcall(run)
finish(ok and result or ("FAIL: " .. tostring(result)))
