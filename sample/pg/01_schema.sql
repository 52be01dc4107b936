-- Platform tables of the sample application "wyvdemo" (PostgreSQL).
-- Load this file, then ../common/*.sql, into an empty database:
--   psql -d wyvdemo -f sample/pg/01_schema.sql -f sample/common/02_platform_data.sql \
--        -f sample/common/03_business_data.sql
-- Unquoted names fold to lower case, so VxRequest is the table vxrequest.

-- Definitions: one definition over rows numbered by blobno from 1; props holds
-- the XML text (tstructs: the compressed frame, hence bytea).
create table tstructs (
  name varchar(250) not null, caption varchar(250), blobno integer not null default 1,
  props bytea, createdon varchar(30), createdby varchar(100), updatedon varchar(30),
  updatedby varchar(100), importedon varchar(30), importedby varchar(100),
  workflow varchar(10), runtimemod varchar(10), runtimetstruct varchar(10),
  primary key (name, blobno));

create table iviews (
  name varchar(250) not null, caption varchar(250), blobno integer not null default 1,
  props text, createdon varchar(30), createdby varchar(100), updatedon varchar(30),
  updatedby varchar(100), importedon varchar(30), importedby varchar(100),
  primary key (name, blobno));

create table lviews (
  name varchar(250) not null, caption varchar(250), blobno integer not null default 1,
  props text, createdon varchar(30), createdby varchar(100), updatedon varchar(30),
  updatedby varchar(100), importedon varchar(30), importedby varchar(100),
  username varchar(100) not null default 'all', transid varchar(100) not null default '',
  primary key (name, username, transid, blobno));

create table vxcustomviews (
  name varchar(250) not null, caption varchar(250), blobno integer not null default 1,
  props text, createdon varchar(30), createdby varchar(100), updatedon varchar(30),
  updatedby varchar(100), importedon varchar(30), importedby varchar(100),
  username varchar(100) not null, transid varchar(100) not null,
  primary key (name, username, transid, blobno));

create table vxpages (
  name varchar(250) not null, caption varchar(250), blobno integer not null default 1,
  props text, createdon varchar(30), createdby varchar(100), updatedon varchar(30),
  updatedby varchar(100), importedon varchar(30), importedby varchar(100),
  type varchar(30), parent varchar(250), ordno integer, levelno integer, img varchar(250),
  visible varchar(5), pagetype varchar(30), icon varchar(250),
  primary key (name, blobno));

create table vxprops (
  name varchar(250) not null, caption varchar(250), blobno integer not null default 1,
  props text, createdon varchar(30), createdby varchar(100), updatedon varchar(30),
  updatedby varchar(100), importedon varchar(30), importedby varchar(100),
  primary key (name, blobno));

create table printprops (
  name varchar(250) not null, caption varchar(250), blobno integer not null default 1,
  props text, createdon varchar(30), createdby varchar(100), updatedon varchar(30),
  updatedby varchar(100), importedon varchar(30), importedby varchar(100),
  primary key (name, blobno));

create table prints (name varchar(250) primary key, template bytea);

-- Access of roles to definitions; props is the role's access XML over blobno rows.
create table vxuseraccess (
  rname varchar(100) not null, sname varchar(250) not null, stype varchar(1) not null,
  blobno integer not null default 1, props text,
  primary key (rname, sname, stype, blobno));
-- The access check looks a definition up by its name in any case, for every role.
create index vxuseraccess_sname on vxuseraccess (lower(sname), stype);

-- Users, user groups and memberships.
create table vxusers (
  username varchar(100) primary key, password varchar(250), usergroup varchar(250),
  groupno numeric(10) default 0, build varchar(1), tools varchar(1), workflow varchar(1),
  actflag varchar(1), email varchar(250), exportstruct varchar(1), importstruct varchar(1),
  manage varchar(1), isfirsttime varchar(1), pwdexpdays numeric(5) default 0,
  logintry numeric(5) default 0);

create table vxusergroups (
  groupno numeric(10) default 0, groupname varchar(100) primary key, userroles varchar(2000),
  actflag varchar(1));

create table vxuserlevelgroups (
  username varchar(100) not null, usergroup varchar(100) not null, startdate timestamp,
  enddate timestamp);

create table vxuserspwdpolicy (
  username varchar(100) primary key, pwdchange varchar(1), pwdchangedate timestamp,
  prevpwds text);

-- Sessions of the mobile and web clients, and their audit trail. project holds
-- the project name, or "project,language".
create table vxmconnections (
  sessionid varchar(100) primary key, username varchar(100), usergroup varchar(250),
  usergroupno varchar(50), userroles varchar(2000), pageaccess text, project varchar(250),
  appvars text, logintime timestamp);

create table vxmaudit (
  sessionid varchar(100), username varchar(100), logintime timestamp, logouttime timestamp,
  ipaddress varchar(100));

-- API log: one request row and one response row per call, matched by requestid.
create table vxrequest (
  requestid varchar(60) primary key, sessionid varchar(100), username varchar(100),
  project varchar(250), servicename varchar(100), url varchar(2000), method varchar(10),
  remoteaddr varchar(100), requesttime timestamp, requeststring text);

create table vxresponse (
  requestid varchar(60), responsetime timestamp, timetaken numeric(12), status varchar(20),
  response text, error text);

-- Call log of the mobile service.
create table vxmwslog (
  sessionid varchar(100), username varchar(100), calledon timestamp, callfinished timestamp,
  structname varchar(250), recordid varchar(50), servicename varchar(100),
  serviceresult varchar(200), timetaken numeric(12), dbtimetaken numeric(12),
  db_conntime numeric(12), requeststring text, reponcestring text);

-- Languages: captions of components, and the fonts of each language.
create table vxlanguage (
  sname varchar(250), dispname varchar(100), compname varchar(250), compcaption varchar(500),
  comphint varchar(500), fontname varchar(100), fontsize numeric(5));

create table vxlangsource (
  langname varchar(100) primary key, fontcharset varchar(100), fontname varchar(100),
  fontsize numeric(5));

-- Connection numbers and record ids.
create table connectinfo (
  connectno numeric(10) primary key, lastnumber numeric(15), lastupdated timestamp,
  active varchar(1));
create sequence connectnoseq start 1 maxvalue 9999 cycle;

-- Constraint messages and the error log.
create table vxconstraints (constraint_name varchar(250) primary key, msg varchar(1000));
create table vxerrorlog (
  username varchar(14), errdate timestamp, sname varchar(250), actname varchar(250),
  errmsg varchar(250));

-- Transaction check and record-in-use control.
create table vlx_transcheck (sessionid varchar(100));
create table vxtranscontrol (
  username varchar(100), sessionid varchar(100), transid varchar(100), recordid numeric(16),
  loadedon timestamp);
create table vxmtranscontrol (
  username varchar(100), sessionid varchar(100), transid varchar(100), recordid numeric(16),
  loadedon timestamp);

-- Business data of the demo.
create table customers (
  customerid numeric(16) primary key, custname varchar(200), city varchar(100),
  creditlimit numeric(14,2), active varchar(1));
create table items (
  itemid numeric(16) primary key, itemcode varchar(50), itemname varchar(200),
  price numeric(14,2), uom varchar(20));
create table salesorders (
  salesordersid numeric(16) primary key, orderno varchar(30), orderdate timestamp,
  customerid numeric(16), remarks varchar(500), amount numeric(14,2));
create table salesorderitems (
  salesorderitemsid numeric(16) primary key, salesordersid numeric(16), itemid numeric(16),
  qty numeric(14,3), rate numeric(14,2), amount numeric(14,2));
