-- Platform rows of the sample application "wyvdemo", for PostgreSQL and
-- MariaDB alike (plain literals only: no backslashes, dates as 'yyyy-mm-dd').
--
-- Users (stored password: lower-case MD5 of the UTF-8 text):
--   admin          admin123   active, group "admin" (role "default": no restriction)
--   demo           demo123    active, group "sales" (roles sales, viewer)
--   inactn         inactive1  active flag "n"
--   inactf         inactive1  active flag "f"
--   nogroup        nogroup1   active, only an expired membership
--   mary smith@x   mary123    active, group "sales"; a name that must be encoded in paths
-- Sessions (vxmconnections): SESS-DEMO-1 (demo, project "wyvdemo,english"),
-- SESS-TAMIL-1 (demo, project "wyvdemo,tamil"), SESS-ADMIN-1 (admin).

insert into vxusers (username, password, usergroup, groupno, build, tools, workflow, actflag,
  email, exportstruct, importstruct, manage, isfirsttime, pwdexpdays, logintry) values
  ('admin', '0192023a7bbd73250516f069df18b500', 'admin', 0, 'T', 'T', 'T', 'T',
   'admin@wyvdemo.example', 'T', 'T', 'T', 'F', 0, 0),
  ('demo', '62cc2d8b4bf2d8728120d052163a77df', 'sales', 0, 'F', 'F', 'F', 'T',
   'demo@wyvdemo.example', 'F', 'F', 'F', 'F', 0, 0),
  ('inactn', '7683c94941d084d43ac5ddc63b60d3dc', 'sales', 0, 'F', 'F', 'F', 'n',
   'inactn@wyvdemo.example', 'F', 'F', 'F', 'F', 0, 0),
  ('inactf', '7683c94941d084d43ac5ddc63b60d3dc', 'sales', 0, 'F', 'F', 'F', 'f',
   'inactf@wyvdemo.example', 'F', 'F', 'F', 'F', 0, 0),
  ('nogroup', 'cee4285ae6309287a4ebd46c6fa24c8d', 'old', 0, 'F', 'F', 'F', 'T',
   'nogroup@wyvdemo.example', 'F', 'F', 'F', 'F', 0, 0),
  ('mary smith@x', 'f387c152606d845d3c4fcb4137b0c084', 'sales', 0, 'F', 'F', 'F', 'T',
   'mary@wyvdemo.example', 'F', 'F', 'F', 'F', 0, 0);

insert into vxusergroups (groupno, groupname, userroles, actflag) values
  (1, 'admin', 'default', 'T'),
  (2, 'sales', 'sales,viewer', 'T'),
  (3, 'old', 'legacy', 'T'),
  (4, 'auditors', 'viewer,auditor', 'T');

insert into vxuserlevelgroups (username, usergroup, startdate, enddate) values
  ('admin', 'admin', null, null),
  ('demo', 'sales', '2020-01-01', null),
  ('demo', 'auditors', null, '2099-12-31'),
  ('demo', 'old', '2001-01-01', '2001-12-31'),
  ('inactn', 'sales', null, null),
  ('inactf', 'sales', null, null),
  ('nogroup', 'old', '2001-01-01', '2001-12-31'),
  ('mary smith@x', 'sales', null, null);

insert into vxmconnections (sessionid, username, usergroup, usergroupno, userroles, pageaccess,
  project, appvars, logintime) values
  ('SESS-DEMO-1', 'demo', 'sales', '2', 'sales,viewer', 'p1,p2', 'wyvdemo,english',
   'vlx_lockonread=f', '2026-01-05'),
  ('SESS-TAMIL-1', 'demo', 'sales', '2', 'sales,viewer', 'p1,p2', 'wyvdemo,tamil',
   'vlx_lockonread=t', '2026-01-05'),
  ('SESS-ADMIN-1', 'admin', 'admin', '1', 'default', '', 'wyvdemo', '', '2026-01-05');

insert into vxmaudit (sessionid, username, logintime, logouttime, ipaddress) values
  ('SESS-DEMO-1', 'demo', '2026-01-05', null, '127.0.0.1'),
  ('SESS-TAMIL-1', 'demo', '2026-01-05', null, '127.0.0.1'),
  ('SESS-ADMIN-1', 'admin', '2026-01-05', null, '127.0.0.1'),
  ('SESS-OLD-9', 'mary smith@x', '2025-03-01', '2025-03-01', '127.0.0.1');

-- Application settings: the first child of the root is the global properties
-- node (its child "app" carries the font attributes); "props" holds the
-- environment values and the password rules; "appvars" the application
-- variables (name = element, value = text, optional type letter).
insert into vxprops (name, caption, blobno, props) values ('app', 'Application', 1,
'<root><global><app charset="default" appfontname="Tahoma" appfontsize="8" applanguage="english"/><company>Wyvern Demo Ltd</company></global><props><readonlyprops readonly_fontcolor="clBlack" readonly_bgcolor="clWindow"/><showchngpwd>T</showchngpwd><envvar><siteno>1</siteno><currency>EUR</currency><millions>t</millions><postauto>t</postauto><finyrst>01/04/2025</finyrst><finyred>31/03/2026</finyred><oraerrfrom>20000</oraerrfrom><oraerrto>20999</oraerrto><cursep>.</cursep></envvar><pwdsetting><maxlogintry>5</maxlogintry><pwdexpdays>90</pwdexpdays><pwdalertdays>7</pwdalertdays><pwdminchars>6</pwdminchars><pwdprevnos>3</pwdprevnos><ispwdalphanum>f</ispwdalphanum><pwdaes>f</pwdaes></pwdsetting></props><appvars><companyname type="c">Wyvern Demo Ltd</companyname><vlx_lockonread type="c">f</vlx_lockonread><creditdays type="n">30</creditdays></appvars></root>');

insert into vxlangsource (langname, fontcharset, fontname, fontsize) values
  ('english', 'default', 'Tahoma', 8),
  ('tamil', 'TAMIL_CHARSET', 'Latha', 10),
  ('arabic', 'ARABIC_CHARSET', 'Arial', 11);

insert into vxlanguage (sname, dispname, compname, compcaption, comphint, fontname, fontsize) values
  ('icustlist', 'tamil', 'custname', 'Customer name (ta)', '', 'Latha', 10),
  ('icustlist', 'tamil', 'city', 'City (ta)', '', 'Latha', 10);

insert into vxconstraints (constraint_name, msg) values
  ('customers_pkey', 'A customer with this id already exists.');

insert into connectinfo (connectno, lastnumber, lastupdated, active) values (1, 0, '2026-01-01', 'F');
