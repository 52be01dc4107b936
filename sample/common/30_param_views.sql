-- The parameter view "prm_orders" of the sample application (PostgreSQL and
-- MariaDB alike): a value list over "customers" (pcust) and one over the
-- towns of the customers whose active flag is pactive (ptown), a pick list
-- (pregion), an "accept" parameter read from its value list (pcity),
-- defaults that read other parameters (plabel, pmax), a default reading the
-- published-API token (ptok, whose value list answers "Ardent Traders" only
-- while ptok is empty), a value list that fails (pbroken), a pick list over "prm_tags" (ptag, rows per dialect
-- in 30_param_rows.sql), dependents in "a15", and a root attribute holding a
-- quote and a backslash (written as the character reference &#92;, so that
-- the literal holds no backslash).
-- Access: the role "sales" only. Sessions for the access cases:
--   SESS-PRM-AUDIT   demo, roles "viewer,auditor"  (no access)
--   SESS-PRM-DEFCASE demo, roles "Default"         (no access: the role is "default")
--   SESS-PRM-BLANK   demo, roles "viewer, sales"   (access through " sales")
-- and the user "prmaudit" (group "auditors" only: no access) for the
-- published-API operations.

insert into iviews (name, caption, blobno, props) values ('prm_orders', 'Orders by customer', 1,
'<root name="prm_orders" caption="Orders by customer" hint="Say &quot;hi&quot; at C:&#92;temp" empty="">'
'<prm_orders cat="iview" parrange="2"><a0>prm_orders</a0><a2>Orders by customer</a2><a57>True</a57></prm_orders>'
'<sql1 cat="sql"><a1>sql1</a1><a2>select o.orderno, o.amount from salesorders o order by o.orderno</a2><a4>ReportSQL</a4></sql1>'
'<pregion cat="params" ord="1"><a0>pregion</a0><a2>Region</a2><a4>c</a4><a13>Pick List</a13><a56>South</a56><a11>select ''South'' as region</a11></pregion>'
'<pcust cat="params" ord="2"><a0>pcust</a0><a2>Customer</a2><a4>c</a4><a9>False</a9><a13>select</a13>'
'<a11>select c.custname, c.city from customers c order by c.custname</a11><a15><deps>pcity</deps></a15></pcust>'
'<pcity cat="params" ord="3"><a0>pcity</a0><a2>City</a2><a4>c</a4><a13>accept</a13>'
'<a11>select city from customers where custname = :pcust</a11></pcity>'
'<pactive cat="params" ord="4"><a0>pactive</a0><a2>Active</a2><a4>c</a4><a6>{T}</a6><a21>True</a21></pactive>'
'<ptown cat="params" ord="5"><a0>ptown</a0><a2>Town</a2><a4>c</a4><a13>select</a13>'
'<a11>select c.city, c.custname from customers c where c.active = :pactive order by c.custname desc</a11></ptown>'
'<plabel cat="params" ord="6"><a0>plabel</a0><a2>Label "quoted"</a2><a4>c</a4><a6>pregion + {-} + pcust</a6></plabel>'
'<pminamt cat="params" ord="7"><a0>pminamt</a0><a2>Minimum</a2><a4>n</a4><a5>2</a5><a56>100</a56></pminamt>'
'<pmax cat="params" ord="8"><a0>pmax</a0><a2>Maximum</a2><a4>n</a4><a6>pminamt * 10</a6></pmax>'
'<ptok cat="params" ord="9"><a0>ptok</a0><a2>Token</a2><a4>c</a4><a6>token</a6><a13>select</a13>'
'<a11>select c.custname from customers c where c.custname = coalesce(nullif(:ptok, ''''), ''Ardent Traders'')</a11></ptok>'
'<pbroken cat="params" ord="10"><a0>pbroken</a0><a2>Broken list</a2><a4>c</a4><a11>select nosuchcolumn from customers</a11></pbroken>'
'<ptag cat="params"><a0>ptag</a0><a2>Tag</a2><a4></a4><a13>Pick List</a13>'
'<a11>select t.tag, t.tagid from prm_tags t order by t.tagid</a11></ptag>'
'</root>');

-- The view "prm_session" reads the session's own variables: a value list
-- selecting the roles, the company and the application variable
-- vlx_lockonread (psess), a default reading the roles (prole), and a
-- parameter declared under the name of a session variable (finyrst), which
-- the request's value may set. Access: the role "sales".
insert into iviews (name, caption, blobno, props) values ('prm_session', 'Session values', 1,
'<root name="prm_session" caption="Session values">'
'<prm_session cat="iview"><a0>prm_session</a0><a2>Session values</a2><a57>True</a57></prm_session>'
'<sql1 cat="sql"><a1>sql1</a1><a2>select o.orderno from salesorders o order by o.orderno</a2><a4>ReportSQL</a4></sql1>'
'<psess cat="params" ord="1"><a0>psess</a0><a2>Session</a2><a4>c</a4><a13>select</a13>'
'<a11>select coalesce(:userroles, '''') as roles, coalesce(:companyname, '''') as company, '
'coalesce(:vlx_lockonread, '''') as lockonread</a11></psess>'
'<prole cat="params" ord="2"><a0>prole</a0><a2>Roles</a2><a4>c</a4><a6>userroles</a6></prole>'
'<finyrst cat="params" ord="3"><a0>finyrst</a0><a2>From</a2><a4>d</a4></finyrst>'
'</root>');

insert into vxuseraccess (rname, sname, stype, blobno, props) values
  ('sales', 'prm_orders', 'i', 1, '<root></root>'),
  ('sales', 'prm_session', 'i', 1, '<root></root>');

insert into vxlanguage (sname, dispname, compname, compcaption, comphint, fontname, fontsize) values
  ('iprm_orders', 'tamil', 'pcust', 'வாடிக்கையாளர்', '', 'Latha', 10);

insert into vxmconnections (sessionid, username, usergroup, usergroupno, userroles, pageaccess,
  project, appvars, logintime) values
  ('SESS-PRM-AUDIT', 'demo', 'auditors', '4', 'viewer,auditor', '', 'wyvdemo,english', '', '2026-01-05'),
  ('SESS-PRM-DEFCASE', 'demo', 'sales', '2', 'Default', '', 'wyvdemo,english', '', '2026-01-05'),
  ('SESS-PRM-BLANK', 'demo', 'sales', '2', 'viewer, sales', '', 'wyvdemo,tamil', '', '2026-01-05');

insert into vxmaudit (sessionid, username, logintime, logouttime, ipaddress) values
  ('SESS-PRM-AUDIT', 'demo', '2026-01-05', null, '127.0.0.1'),
  ('SESS-PRM-DEFCASE', 'demo', '2026-01-05', null, '127.0.0.1'),
  ('SESS-PRM-BLANK', 'demo', '2026-01-05', null, '127.0.0.1');

insert into vxusers (username, password, usergroup, groupno, build, tools, workflow, actflag,
  email, exportstruct, importstruct, manage, isfirsttime, pwdexpdays, logintry) values
  ('prmaudit', '7683c94941d084d43ac5ddc63b60d3dc', 'auditors', 0, 'F', 'F', 'F', 'T',
   'prmaudit@wyvdemo.example', 'F', 'F', 'F', 'F', 0, 0);

insert into vxuserlevelgroups (username, usergroup, startdate, enddate) values
  ('prmaudit', 'auditors', null, null);
